#!/usr/bin/env bash
# Builds and runs every test: the normal build, the whole suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and again under
# ThreadSanitizer with every load decoded in pieces, and a short
# deterministic run of each fuzz target.
#
#   scripts/test.sh            everything
#   PXL_TEST_QUICK=1 scripts/test.sh   the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PXL_JOBS:-$(nproc)}
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)

step() { printf '\n== %s\n' "$*"; }

step "build and test (RelWithDebInfo)"
cmake -S . -B build "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

if [[ "${PXL_TEST_QUICK:-0}" == 1 ]]; then exit 0; fi

step "build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan "${gen[@]}" -DCMAKE_BUILD_TYPE=Debug -DPXL_SANITIZE=address,undefined \
      -DPXL_BUILD_BENCH=OFF -DPXL_BUILD_FUZZERS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure -LE install

step "the whole suite under ThreadSanitizer, every load in pieces"
# The handler is built with the tests' cut (PXL_TEST_PIECE_TUNING) and
# PXL_TEST_PIECES=4 gives every test process four workers, so that every load
# that may decode in pieces does, on small images too; pxl, which the tool
# tests run, loads on all cores by default and so decodes in pieces as well.
# A report ends a test, or the pxl it runs, with another status, which fails
# it. Left out: the install test, and the tool tests that run pxl over every
# animation of the corpus or through the browser oracle (ten minutes each
# here; the loads they make are those of the other tool tests, on more
# files).
cmake -S . -B build-tsan "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPXL_SANITIZE=thread \
      -DPXL_TEST_PIECE_TUNING=ON -DPXL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
PXL_TEST_PIECES=4 TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j "$jobs" --output-on-failure \
  -LE install -E '^(BrowserOracle|EditInBrowser)[.]|^Corpus[.](DecodeMatchesExpectedTable|PngReadByPillow)$|Corpus$|^Optimize[.]CorpusAnimations|^EditBlocks[.]KeepEveryFrames'

# libFuzzer needs clang and its runtime (Debian: clang, libclang-rt-14-dev).
have_libfuzzer() {
  local cxx probe
  cxx=$(command -v clang++-14 || command -v clang++) || return 1
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
  "$cxx" -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
  local rc=$?
  rm -rf "$probe"
  return $rc
}
if [[ -x fuzz/run.sh ]]; then
  step "fuzz targets, fixed number of runs over their seeds"
  if have_libfuzzer; then
    fuzz/run.sh --ci
  else
    echo "warning: no clang with libFuzzer; the fuzz targets ran only as seed replays above" >&2
  fi
fi
step "all tests passed"
