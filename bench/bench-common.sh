# Sourced by the level benchmarks: the FFmpeg reference job they time ours against, and the timing
# helpers. The caller sets `target` (LUFS) before running ffmpeg_job.

ffmpeg_job() {
  # Pass 1: measure. Pass 2: apply the gain, 24-bit WAV out. The gain is taken as it is (no limit).
  local in="$1" out="$2"
  local lufs
  lufs="$(ffmpeg -hide_banner -nostats -i "$in" -af ebur128=peak=true -f null - 2>&1 \
          | awk '/Integrated loudness:/ {found=1} found && /I:/ {print $2; exit}')"
  local gain
  gain="$(awk -v t="$target" -v l="$lufs" 'BEGIN {printf "%.4f", t - l}')"
  ffmpeg -hide_banner -nostats -loglevel error -y -i "$in" -af "volume=${gain}dB" -c:a pcm_s24le "$out"
}

# The machine may be shared: the load before and after says how far the figures can be trusted.
load() { cut -d' ' -f1-3 /proc/loadavg; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
