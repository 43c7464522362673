#!/usr/bin/env bash
# End-to-end benchmark: `quorvale-cli level` against a two-pass FFmpeg script doing the same job on
# the same generated batch: measure integrated loudness (with true peak), then apply the gain that
# reaches the target and write 24-bit WAV. Ours also re-measures every output and writes the CSV
# report (the default); the script verifies nothing. Rounds alternate between the two so a drifting
# machine affects both alike; the medians and their ratio are printed.
#
# Usage: bench/level-vs-ffmpeg.sh [path/to/quorvale-cli] [files] [seconds per file] [rounds]
set -euo pipefail
cli="${1:-build/release/src/cli/quorvale-cli}"
files="${2:-20}"
seconds="${3:-180}"
rounds="${4:-3}"
target=-23
jobs="$(nproc)"

for tool in sox ffmpeg "$cli"; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 2; }
done

work="$(mktemp -d /tmp/quorvale-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
batch="$work/Batch"
mkdir -p "$batch"
echo "Generating $files stereo 48 kHz 24-bit files of $seconds s in $work ..."
for i in $(seq 1 "$files"); do
  # Programme-like material: tones, noise bands and a slow level movement, different per file.
  sox -n -r 48000 -b 24 -c 2 "$batch/take$i.wav" synth "$seconds" pinknoise sine $((110 + 13 * i)) \
    band $((300 + 97 * i)) 400 tremolo 0.$((i % 9 + 1)) 50 gain -$((6 + i % 15))
done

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
export -f ffmpeg_job
export target

# The reference script levels one file after the other; the parallel variant runs as many files at
# once as there are cores (reported for information).
run_ffmpeg() {
  local parallel="$1"
  rm -rf "$work/ffmpeg-out" && mkdir -p "$work/ffmpeg-out"
  find "$batch" -maxdepth 1 -name '*.wav' -print0 \
    | xargs -0 -P "$parallel" -I{} bash -c 'ffmpeg_job "$1" "$2/$(basename "$1")"' _ {} "$work/ffmpeg-out"
}

run_ours() {
  rm -rf "$batch"/Batch_leveled_* "$batch"/*.csv
  "$cli" level "$batch" --lufs "$target" --no-progress --json --settings-file "$work/bench.settings" >/dev/null
}

# The machine may be shared: the load before and after says how far the figures can be trusted.
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "load average before: $(load)"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }
ours=()
theirs=()
parallel=()
for r in $(seq 1 "$rounds"); do
  t0=$(now); run_ours; t1=$(now); run_ffmpeg 1; t2=$(now); run_ffmpeg "$jobs"; t3=$(now)
  ours+=("$(elapsed "$t0" "$t1")")
  theirs+=("$(elapsed "$t1" "$t2")")
  parallel+=("$(elapsed "$t2" "$t3")")
  printf 'round %d: quorvale-cli level %.2f s, ffmpeg script %.2f s (%d at once: %.2f s)\n' \
    "$r" "${ours[-1]}" "${theirs[-1]}" "$jobs" "${parallel[-1]}"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mo="$(median "${ours[@]}")"
mt="$(median "${theirs[@]}")"
mp="$(median "${parallel[@]}")"
printf '\nmedian: quorvale-cli level %.2f s (with verification and CSV), ffmpeg script %.2f s, ffmpeg %d at once %.2f s\n' \
  "$mo" "$mt" "$jobs" "$mp"
printf 'ratio against the script: %.2fx faster (target: at least 2.5x); against %d at once: %.2fx\n' \
  "$(awk -v a="$mt" -v b="$mo" 'BEGIN {print a / b}')" "$jobs" "$(awk -v a="$mp" -v b="$mo" 'BEGIN {print a / b}')"
echo "load average after: $(load)"
