#!/usr/bin/env bash
# Peak resident memory of `pxl decode` against the bitmap it decodes into.
#
#   bench/tool_memory.sh [--build DIR] [GIF...]
#
# Without GIFs it writes the synthetic 64-Mpixel photo-like picture with
# gifgen (into DIR/bench-memory/) and measures that. For each file: the
# bitmap's size, then `pxl decode` to BMP and to PNG and giflib's gif2rgb
# (when installed) under /usr/bin/time -v, with the peak resident set and
# its excess over the bitmap. The goal for BMP output is a peak of at most
# the bitmap + 16 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
if [[ "${1:-}" == "--build" ]]; then
  build=$2
  shift 2
fi
pxl="$build/bin/pxl"
[[ -x "$pxl" ]] || { echo "no $pxl: build first (bench/run.sh, or cmake --build $build)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 1; }

work="$build/bench-memory"
mkdir -p "$work"
files=("$@")
if [[ ${#files[@]} -eq 0 ]]; then
  "$build/bin/gifgen" "$work/corpus" >/dev/null 2>&1
  files=("$work/corpus/size-64M-8000x8000.gif")
fi

peak_kib() {  # peak resident set of a command, in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

printf '%-28s %10s %-12s %10s %10s %8s\n' file "bitmap MiB" program "peak MiB" "over MiB" seconds
for gif in "${files[@]}"; do
  info=$("$pxl" info --json "$gif" | /usr/bin/python3 -c '
import json, sys
image = json.load(sys.stdin)[0]["images"][0]
print(image["width"], image["height"], image["bpp"])')
  read -r width height bits <<<"$info"
  # Stored rows are padded to 32 bits.
  row=$(( (width * bits + 31) / 32 * 4 ))
  bitmap_kib=$(( row * height / 1024 ))
  name=$(basename "$gif")
  report() {  # program, then the command
    local label=$1
    shift
    local start end kib
    start=$(date +%s.%N)
    kib=$(peak_kib "$@")
    end=$(date +%s.%N)
    printf '%-28s %10.1f %-12s %10.1f %10.1f %8.2f\n' "$name" "$(bc -l <<<"$bitmap_kib/1024")" "$label" \
      "$(bc -l <<<"$kib/1024")" "$(bc -l <<<"($kib-$bitmap_kib)/1024")" "$(bc -l <<<"$end-$start")"
  }
  report "pxl to BMP" "$pxl" decode "$gif" -o "$work/out.bmp"
  report "pxl to PNG" "$pxl" decode "$gif" -o "$work/out.png"
  if command -v gif2rgb >/dev/null; then report "gif2rgb" gif2rgb -o /dev/null "$gif"; fi
  rm -f "$work/out.bmp" "$work/out.png"
done
