#!/usr/bin/env bash
# Wall-clock time of `pxl info` (the structure scan; nothing is decoded) on a
# file of 70,000 tiny images and on an 8000 x 8000 picture, side by side with
# giflib's giftext (which reads the same records and passes over the image
# data without decoding it) when it is installed.
#
#   bench/info.sh [--build DIR] [--repeat N]
#
# DIR (default build-info) gets a Release build of pxl when it has none, and
# the two files in DIR/bench-info/. Each program runs N times (default 7),
# interleaved; the median is printed. Targets: under 1 s for 70,000 images,
# under 50 ms for 8000 x 8000.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-info
repeat=7
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "info.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
pxl="$build/bin/pxl"
if [[ ! -x "$pxl" ]]; then
  gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  cmake -S . -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DPXL_BUILD_TOOL=ON \
    -DPXL_BUILD_TESTS=OFF -DPXL_BUILD_FUZZERS=OFF -DPXL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "${JOBS:-6}" --target pxl pxlgif >/dev/null
fi
py=/usr/bin/python3
[[ -x $py ]] || py=python3
work="$build/bench-info"
mkdir -p "$work"

# 70,000 images of 2 x 2 after one global table, each behind a graphic control.
many="$work/many-70000.gif"
if [[ ! -s $many ]]; then
  "$py" - "$many" <<'EOF'
import struct, sys
out = bytearray(b"GIF89a" + struct.pack("<HHBBB", 2, 2, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff")
frame = (b"\x21\xf9\x04\x04\x05\x00\x00\x00"                      # graphic control: keep, 5 cs
         + b"\x2c" + struct.pack("<HHHHB", 0, 0, 2, 2, 0)
         + b"\x02\x02\x44\x01\x00")                               # clear, 0, 1, 0 ... end
out += frame * 70000 + b"\x3b"
open(sys.argv[1], "wb").write(out)
EOF
fi

# 8000 x 8000, 8 bits of noise over a gradient: about 60 MB of image data.
big="$work/noise-8000x8000.gif"
if [[ ! -s $big ]]; then
  "$py" - "$work/noise-8000x8000.png" <<'EOF'
import sys
from PIL import Image, ImageChops
noise = Image.effect_noise((8000, 8000), 40)
ramp = Image.linear_gradient("L").resize((8000, 8000))
ImageChops.add(noise, ramp, scale=2.0).save(sys.argv[1])
EOF
  "$pxl" encode "$work/noise-8000x8000.png" -o "$big" >/dev/null
  rm -f "$work/noise-8000x8000.png"
fi

now_ns() { date +%s%N; }
# Median of the times (ms) given as arguments.
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

programs=("pxl info" "pxl info --json")
command -v giftext >/dev/null && programs+=("giftext")
run() {
  case $1 in
    "pxl info") "$pxl" info "$2" ;;
    "pxl info --json") "$pxl" info --json "$2" ;;
    giftext) giftext "$2" ;;
  esac
}

printf '%-26s %10s %-16s %12s\n' file bytes program "median ms"
for gif in "$many" "$big"; do
  declare -A times=()
  for ((r = 0; r < repeat; r++)); do
    for p in "${programs[@]}"; do
      t0=$(now_ns)
      run "$p" "$gif" >/dev/null
      t1=$(now_ns)
      times[$p]+="$(( (t1 - t0) / 1000 ))e-3 "
    done
  done
  for p in "${programs[@]}"; do
    # shellcheck disable=SC2086
    ms=$(median $(printf '%s\n' ${times[$p]} | awk '{printf "%.1f\n", $1}'))
    printf '%-26s %10s %-16s %12s\n' "$(basename "$gif")" "$(stat -c %s "$gif")" "$p" "$ms"
  done
  unset times
done
