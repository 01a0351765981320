#!/usr/bin/env bash
# run.sh - build the fuzz targets with clang + libFuzzer (ASan, UBSan) in
# build-fuzz/ and run them.
#
#   fuzz/run.sh [--time SECONDS | --runs N] [--jobs N] [TARGET...]
#   fuzz/run.sh --ci
#
# TARGET: fuzz_load, fuzz_roundtrip, fuzz_decoder, fuzz_scan, fuzz_encoder,
# fuzz_imageio, fuzz_frames, fuzz_edit, fuzz_pieces, fuzz_budget (default: all, one after another; --jobs N runs up to N of
# them at once, one process each).
# --time: seconds per target (default 60). --runs: executions per target.
# --ci: a fixed, deterministic run for CI: -runs=N -seed=1 from the seeds,
#       starting from an empty working corpus, all targets one after another.
#
# Working corpora grow in build-fuzz/corpus/TARGET (seeded from fuzz/seeds/
# and, for fuzz_load, read-only from the shared GIF corpus when present);
# crashes land in build-fuzz/artifacts/TARGET/. Keep a crash as a regression
# input in tests/fixtures/fuzz-regressions/TARGET/, named after its fault.
# PXL_FUZZ_CXXFLAGS adds compiler flags to the fuzz build (CC/CXX pick the
# compilers; PXL_FUZZ_BUILD_JOBS the build's -j, default 4).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build-fuzz"
corpus_dir="${PXL_CORPUS_DIR:-$root/../shared/corpus}"

time_s=60
runs=""
jobs=1
ci=0
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --time) time_s="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --ci) ci=1; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    fuzz_*) targets+=("$1"); shift ;;
    *) echo "run.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ ${#targets[@]} -gt 0 ]] || targets=(fuzz_load fuzz_roundtrip fuzz_decoder fuzz_scan fuzz_encoder fuzz_imageio fuzz_frames fuzz_edit fuzz_pieces fuzz_budget)

cc="${CC:-$(command -v clang-14 || command -v clang)}"
cxx="${CXX:-$(command -v clang++-14 || command -v clang++)}"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link ${PXL_FUZZ_CXXFLAGS:-}" \
  -DPXL_SANITIZE=address,undefined -DPXL_FUZZ_ENGINE=libfuzzer \
  -DPXL_BUILD_TESTS=OFF -DPXL_BUILD_TOOL=OFF -DPXL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${PXL_FUZZ_BUILD_JOBS:-4}" --target "${targets[@]}"

run_one() {
  local t="$1"
  local art="$build/artifacts/$t/"
  local work
  local extra=()
  local rc=0
  mkdir -p "$art"
  if [[ $ci -eq 1 ]]; then
    work="$(mktemp -d)"
    local n=20000
    [[ $t == fuzz_roundtrip ]] && n=5000  # each run saves and loads up to 32K pixels
    [[ $t == fuzz_encoder ]] && n=3000    # each run encodes up to 256K pixels twice
    [[ $t == fuzz_imageio ]] && n=5000    # each image read is saved and loaded back
    [[ $t == fuzz_frames ]] && n=5000     # each run loads, composites and re-plans up to 64 images
    [[ $t == fuzz_edit ]] && n=3000       # each run makes five edits of up to 16 frames and checks them
    [[ $t == fuzz_budget ]] && n=300      # each run is six commands at -j 16, writing files
    extra=(-runs="${PXL_FUZZ_CI_RUNS:-$n}" -seed=1)
  else
    work="$build/corpus/$t"
    mkdir -p "$work"
    if [[ -n "$runs" ]]; then extra=(-runs="$runs"); else extra=(-max_total_time="$time_s"); fi
  fi
  local seeds="$t"
  [[ $t == fuzz_scan || $t == fuzz_pieces ]] && seeds=fuzz_load  # the same GIF streams
  [[ $t == fuzz_edit ]] && seeds=fuzz_frames  # the same animations
  local dirs=("$work" "$here/seeds/$seeds")
  [[ $t == fuzz_budget ]] && dirs+=("$here/seeds/fuzz_frames")  # its own and the compositor's
  [[ -d "$root/tests/fixtures/fuzz-regressions/$t" ]] && dirs+=("$root/tests/fixtures/fuzz-regressions/$t")
  if [[ $seeds == fuzz_load && $ci -eq 0 && -d "$corpus_dir" ]]; then
    for d in "$corpus_dir"/*/; do dirs+=("$d"); done
  fi
  local dict="$here/gif.dict"
  [[ $t == fuzz_imageio ]] && dict="$here/imageio.dict"
  echo "== $t: ${extra[*]}"
  "$build/bin/$t" -dict="$dict" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$art" "${extra[@]}" "${dirs[@]}" \
    >"$build/$t.log" 2>&1 || rc=$?
  [[ $ci -eq 1 ]] && rm -rf "$work"
  grep -E '^#[0-9]+[[:space:]]+(DONE|INITED)|stat::number_of_executed_units|SUMMARY|FUZZ CHECK|^artifact_prefix|Test unit written' \
    "$build/$t.log" | sed "s/^/$t: /" || true
  return $rc
}

status=0
if [[ $jobs -gt 1 && $ci -eq 0 ]]; then
  pids=()
  for t in "${targets[@]}"; do
    run_one "$t" & pids+=($!)
    while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do sleep 1; done
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
else
  for t in "${targets[@]}"; do run_one "$t" || status=1; done
fi
exit $status
