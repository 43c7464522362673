#!/usr/bin/env bash
# Headless start-to-finish time on one short file: `quorvale-cli level` (import, analyse, preview,
# export with verification and the CSV report) against the two-pass FFmpeg script (measure, then
# apply the gain) on the same one-second file. Rounds alternate; medians and their ratio are printed
# with the load average, since the machine may be shared.
#
# Usage: bench/level-one-file.sh [path/to/quorvale-cli] [rounds]
set -euo pipefail
cli="${1:-build/release/src/cli/quorvale-cli}"
rounds="${2:-15}"
target=-23

for tool in sox ffmpeg "$cli"; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 2; }
done

work="$(mktemp -d /tmp/quorvale-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/One"
sox -n -r 48000 -b 24 -c 2 "$work/One/take.wav" synth 1 pinknoise gain -12

ffmpeg_job() {
  local in="$1" out="$2" lufs gain
  lufs="$(ffmpeg -hide_banner -nostats -i "$in" -af ebur128=peak=true -f null - 2>&1 \
          | awk '/Integrated loudness:/ {found=1} found && /I:/ {print $2; exit}')"
  gain="$(awk -v t="$target" -v l="$lufs" 'BEGIN {printf "%.4f", t - l}')"
  ffmpeg -hide_banner -nostats -loglevel error -y -i "$in" -af "volume=${gain}dB" -c:a pcm_s24le "$out"
}

run_ours() {
  rm -rf "$work/One"/One_leveled_* "$work/One"/*.csv
  "$cli" level "$work/One/take.wav" --lufs "$target" --no-progress --json \
    --settings-file "$work/bench.settings" >/dev/null
}

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "load average before: $(load)"
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }
ours=()
theirs=()
run_ours # warm-up: caches, first settings file
for r in $(seq 1 "$rounds"); do
  t0=$(now); run_ours; t1=$(now); ffmpeg_job "$work/One/take.wav" "$work/ffmpeg.wav"; t2=$(now)
  ours+=("$(elapsed "$t0" "$t1")")
  theirs+=("$(elapsed "$t1" "$t2")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mo="$(median "${ours[@]}")"
mt="$(median "${theirs[@]}")"
printf 'one-second file, median of %d: quorvale-cli level %.3f s (verification and CSV), ffmpeg script %.3f s\n' \
  "$rounds" "$mo" "$mt"
printf 'ratio: %.2fx (above 1: ours faster)\n' "$(awk -v a="$mt" -v b="$mo" 'BEGIN {print a / b}')"
echo "load average after: $(load)"
