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

. "$(dirname "${BASH_SOURCE[0]}")/bench-common.sh"

run_ours() {
  rm -rf "$work/One"/One_leveled_* "$work/One"/*.csv
  "$cli" level "$work/One/take.wav" --lufs "$target" --no-progress --json \
    --settings-file "$work/bench.settings" >/dev/null
}

echo "load average before: $(load)"
ours=()
theirs=()
run_ours # warm-up: caches, first settings file
for r in $(seq 1 "$rounds"); do
  t0=$(now); run_ours; t1=$(now); ffmpeg_job "$work/One/take.wav" "$work/ffmpeg.wav"; t2=$(now)
  ours+=("$(elapsed "$t0" "$t1")")
  theirs+=("$(elapsed "$t1" "$t2")")
done
mo="$(median "${ours[@]}")"
mt="$(median "${theirs[@]}")"
printf 'one-second file, median of %d: quorvale-cli level %.3f s (verification and CSV), ffmpeg script %.3f s\n' \
  "$rounds" "$mo" "$mt"
printf 'ratio: %.2fx (above 1: ours faster)\n' "$(awk -v a="$mt" -v b="$mo" 'BEGIN {print a / b}')"
echo "load average after: $(load)"
