# anim_common.sh - sourced by the animation benchmarks (anim_optimize.sh,
# bounds.sh, anim_threads.sh): a Release build of pxl and animgen in
# $BUILD_DIR (default build-anim), the peers installed with apt-get when
# missing (as root only), then the measuring part, bench/animbench.py, under
# Debian's python3 (Pillow).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-anim}

# [in] the Debian packages the benchmark needs, checked by the given command
need() {
  local pkg=$1 cmd=$2
  command -v "$cmd" >/dev/null 2>&1 && return 0
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "installing $pkg" >&2
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$pkg" >/dev/null ||
      { apt-get -o DPkg::Lock::Timeout=600 update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$pkg" >/dev/null; } ||
      echo "could not install $pkg: its columns are left out" >&2
  else
    echo "$pkg missing (not root): its columns are left out" >&2
  fi
}

build_release() {
  local gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  mkdir -p "$build"
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DPXL_BUILD_TESTS=OFF \
      -DPXL_BUILD_FUZZERS=OFF -DPXL_BUILD_BENCH=ON >"$build/anim-build.log" 2>&1 ||
      { tail -20 "$build/anim-build.log" >&2; echo "the Release configure failed ($build/anim-build.log)" >&2; exit 1; }
  fi
  cmake --build "$build" -j "${JOBS:-6}" --target pxl pxlgif animgen >"$build/anim-build.log" 2>&1 ||
    { tail -20 "$build/anim-build.log" >&2; echo "the Release build failed ($build/anim-build.log)" >&2; exit 1; }
}

python=/usr/bin/python3
[[ -x $python ]] || python=python3
animbench() { exec "$python" -B "$root/bench/animbench.py" --pxl "$build/bin/pxl" --animgen "$build/bin/animgen" \
  --work "$build/bench-anim" --corpus "${CORPUS:-$root/../shared/corpus}" "$@"; }
