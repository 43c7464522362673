#!/usr/bin/env bash
# End-to-end benchmark: `quorvale-cli level` against a two-pass FFmpeg script doing the same job on
# the same generated batch: measure integrated loudness (with true peak), then apply the gain that
# reaches the target and write 24-bit WAV. Ours also re-measures every output and writes the CSV
# report (the default); the script verifies nothing. The script runs as many files at once as
# there are cores, the usual way to use them. Rounds alternate between the two so a drifting
# machine affects both alike; the medians and their ratio are printed, and beside them the I/O
# floor of the same bytes (every source read, as many bytes written and synced), for context only:
# on a shared machine that floor itself swings widely from run to run.
#
# Usage: bench/level-vs-ffmpeg.sh [path/to/quorvale-cli] [files] [seconds per file] [rounds]
#                                [path/to/an earlier quorvale-cli, timed alike for comparison]
set -euo pipefail
cli="${1:-build/release/src/cli/quorvale-cli}"
files="${2:-40}"
seconds="${3:-180}"
rounds="${4:-3}"
baseline="${5:-}"
target=-23
jobs="$(nproc)"

for tool in sox ffmpeg dd "$cli"; do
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
echo "sources: $(du -sh "$batch" | cut -f1)"

. "$(dirname "${BASH_SOURCE[0]}")/bench-common.sh"
export -f ffmpeg_job
export target

run_ffmpeg() {
  rm -rf "$work/ffmpeg-out" && mkdir -p "$work/ffmpeg-out"
  find "$batch" -maxdepth 1 -name '*.wav' -print0 \
    | xargs -0 -P "$jobs" -I{} bash -c 'ffmpeg_job "$1" "$2/$(basename "$1")"' _ {} "$work/ffmpeg-out"
  rm -rf "$work/ffmpeg-out"
}

run_level() {
  rm -rf "$batch"/Batch_leveled_* "$batch"/*.csv
  "$1" level "$batch" --lufs "$target" --no-progress --json --settings-file "$work/bench.settings" >/dev/null
  rm -rf "$batch"/Batch_leveled_* "$batch"/*.csv
}
run_ours() { run_level "$cli"; }

# The same bytes read and written, each output synced, as many files at once as there are cores.
run_floor() {
  rm -rf "$work/floor" && mkdir -p "$work/floor"
  find "$batch" -maxdepth 1 -name '*.wav' -print0 \
    | xargs -0 -P "$jobs" -I{} bash -c 'dd if="$1" of="$2/$(basename "$1")" bs=4M conv=fsync status=none' \
        _ {} "$work/floor"
  rm -rf "$work/floor"
}

echo "load average before: $(load)"

ours=()
theirs=()
floor=()
earlier=()
for r in $(seq 1 "$rounds"); do
  t0=$(now); run_ours; t1=$(now); run_ffmpeg; t2=$(now); run_floor; t3=$(now)
  ours+=("$(elapsed "$t0" "$t1")")
  theirs+=("$(elapsed "$t1" "$t2")")
  floor+=("$(elapsed "$t2" "$t3")")
  printf 'round %d: quorvale-cli level %.2f s, ffmpeg script %d at once %.2f s, I/O floor %.2f s (load %s)\n' \
    "$r" "${ours[-1]}" "$jobs" "${theirs[-1]}" "${floor[-1]}" "$(load)"
  if [ -n "$baseline" ]; then
    t4=$(now); run_level "$baseline"; t5=$(now)
    earlier+=("$(elapsed "$t4" "$t5")")
    printf '         earlier quorvale-cli level %.2f s\n' "${earlier[-1]}"
  fi
done

mo="$(median "${ours[@]}")"
mt="$(median "${theirs[@]}")"
mf="$(median "${floor[@]}")"
printf '\nmedian: quorvale-cli level %.2f s (with verification and CSV), ffmpeg script %d at once %.2f s\n' \
  "$mo" "$jobs" "$mt"
printf 'ratio: %.2fx faster (goal: 4x)\n' "$(awk -v a="$mt" -v b="$mo" 'BEGIN {print a / b}')"
printf 'I/O floor of the same bytes (context, not a target): %.2f s\n' "$mf"
if [ -n "$baseline" ]; then
  me="$(median "${earlier[@]}")"
  printf 'earlier quorvale-cli level: %.2f s, %.2fx against the script\n' "$me" \
    "$(awk -v a="$mt" -v b="$me" 'BEGIN {print a / b}')"
fi
echo "load average after: $(load)"
