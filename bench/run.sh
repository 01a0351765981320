#!/usr/bin/env bash
# run.sh - the whole benchmark from a clean clone, in one command: a Release
# build with the benchmarks, the peer codecs installed when missing (as root,
# through apt-get), the synthetic corpus generated into the build tree, then
# gifbench over it and over the real files of the shared corpus.
#
# usage: bench/run.sh [--repeat N] [--quick] [--no-extra] [--callgrind]
#   --repeat N    timed rounds per file (default 9; the median is printed)
#   --quick       smaller corpus (no 16 and 64 Mpixel images), 3 rounds
#   --no-extra    only the main table (no stream, thread and memory runs)
#   --callgrind   also count instructions per pixel under valgrind
# environment: BUILD_DIR (default build-bench in the source tree), JOBS (6)
# Results are also written to BUILD_DIR/bench-results/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
jobs=${JOBS:-6}
repeat=9
quick=
extra=1
callgrind=0
while [ $# -gt 0 ]; do
    case $1 in
        --repeat) repeat=$2; shift 2 ;;
        --quick) quick=--quick; repeat=3; shift ;;
        --no-extra) extra=0; shift ;;
        --callgrind) callgrind=1; shift ;;
        -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
        *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

# Peers: giflib (decode, encode, and the generator), cgif (encode) and
# stb_image (decode); valgrind only for --callgrind. Installed only when
# missing and only as root; apt waits for a package run already in progress
# instead of failing.
peers=(libgif-dev libstb-dev libcgif-dev)
[ "$callgrind" = 1 ] && peers+=(valgrind)
missing=()
for p in "${peers[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "run.sh: installing ${missing[*]}"
        apt-get -o DPkg::Lock::Timeout=600 install -y "${missing[@]}" ||
            { apt-get -o DPkg::Lock::Timeout=600 update && apt-get -o DPkg::Lock::Timeout=600 install -y "${missing[@]}"; } ||
            echo "run.sh: could not install ${missing[*]}; their columns are left out" >&2
    else
        echo "run.sh: ${missing[*]} missing (not root): their columns are left out" >&2
    fi
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
mkdir -p "$build"
log=$build/bench-configure.log
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPXL_BUILD_BENCH=ON -DPXL_BUILD_TESTS=OFF -DPXL_BUILD_FUZZERS=OFF -DPXL_BUILD_TOOL=OFF >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
grep -E '^-- Benchmarks:' "$log" || true
targets=(gifbench gifone gifworkers)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
if ! cmake --build "$build" -j "$jobs" --target gifgen; then
    echo "run.sh: gifgen needs giflib; cannot generate the corpus" >&2
    exit 1
fi

corpus=$build/bench-corpus
results=$build/bench-results
mkdir -p "$results"
"$build/bin/gifgen" $quick "$corpus"
mapfile -t files <"$corpus/manifest.txt"
mapfile -t threadFiles <"$corpus/threads.txt"

{
    echo "== machine =="
    echo "nproc: $(nproc)"
    lscpu | head -n 20 || true
    echo "compiler: $(${CXX:-c++} --version 2>/dev/null | head -n 1 || true)"
    echo "commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
    if [ -n "$(git -C "$root" status --porcelain -- src host include 2>/dev/null)" ]; then
        echo "note: src/, host/ or include/ differ from that commit"
    fi
} | tee "$results/machine.txt"

echo
echo "== decode and encode, first image of each file (median of $repeat rounds) =="
"$build/bin/gifbench" --repeat "$repeat" --tsv-out "$results/table.tsv" "${files[@]}" | tee "$results/table.txt"
echo "(tab-separated copy: $results/table.tsv)"

# Encode speed as a ratio to each peer encoder, from the same rounds.
echo
echo "== encode: ours as a multiple of each peer's speed (same rounds) =="
awk -F'\t' 'NR > 1 && $6 ~ / encode$/ && $7 != "" {
                if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
                ms[$1, $6] = $7 }
            END {
                printf "%-34s %10s %10s %10s %10s\n", "file", "ours ms", "vs giflib", "vs cgif", "cgif ms"
                for (i = 1; i <= n; i++) { f = order[i]; o = ms[f, "ours encode"]
                    g = ms[f, "giflib encode"]; c = ms[f, "cgif encode"]
                    if (o > 0 && g > 0) { lg += log(g / o); ng++ }
                    if (o > 0 && c > 0) { lc += log(c / o); nc++ }
                    printf "%-34s %10s %10s %10s %10s\n", f, o,
                        (o > 0 && g > 0) ? sprintf("%.2fx", g / o) : "-",
                        (o > 0 && c > 0) ? sprintf("%.2fx", c / o) : "-", c == "" ? "-" : c }
                printf "%-34s %10s %10s %10s\n", "geometric mean", "",
                    ng ? sprintf("%.2fx", exp(lg / ng)) : "-", nc ? sprintf("%.2fx", exp(lc / nc)) : "-" }' \
    "$results/table.tsv" | tee "$results/encode.txt"
grep -q $'\tcgif encode\t' "$results/table.tsv" || echo "(cgif not found at build time: its column is empty)"

# The same picture at every size: Mpix/s should not fall with size.
echo
echo "== linearity: Mpix/s by size (photo-like, 8 bits) =="
awk -F'\t' 'NR > 1 && $1 ~ /^size-/ && $8 != "" {
                if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1; mpix[$1] = $2 * $3 / 1e6 }
                if (!($6 in known)) { known[$6] = 1; codecs[++m] = $6 }
                v[$1, $6] = $8 }
            END {
                printf "%-18s", "Mpixel:"; for (i = 1; i <= n; i++) printf " %9.2f", mpix[order[i]]; print ""
                for (j = 1; j <= m; j++) { printf "%-18s", codecs[j]
                    for (i = 1; i <= n; i++) printf " %9s", v[order[i], codecs[j]]; print "" } }' \
    "$results/table.tsv" | tee "$results/linearity.txt"

# One image on several workers: the 12-Mpixel photo, harvesters.gif, noise,
# flat and the text page, against wuffs and giflib on one thread.
workerFiles=()
for f in "${files[@]}"; do
    case $(basename "$f") in
        photo-4000x3000.gif|harvesters.gif|noise-*|flat-*|text-*-1bit.gif) workerFiles+=("$f") ;;
    esac
done
if [ ${#workerFiles[@]} -gt 0 ]; then
    echo
    echo "== one image on 1, 2, 4 and 8 workers (load average before: $(cut -d' ' -f1-3 /proc/loadavg)) =="
    "$build/bin/gifworkers" --repeat "$repeat" --workers 1,2,4,8 "${workerFiles[@]}" | tee "$results/workers.txt"
fi

if [ "$extra" = 1 ]; then
    pick=()
    for f in "${files[@]}"; do
        case $(basename "$f") in
            photo-3000x2000.gif|text-*-1bit.gif|noise-*|size-16M-*|harvesters.gif) pick+=("$f") ;;
        esac
    done
    echo
    echo "== file stream against memory stream (ours) =="
    "$build/bin/gifbench" --mode streams --repeat "$repeat" "${pick[@]}" | tee "$results/streams.txt"

    n=$(nproc)
    list=1
    for t in 2 4 8 16; do [ "$t" -le "$n" ] && list=$list,$t; done
    echo
    echo "== thread scaling: N threads on N different files =="
    "$build/bin/gifbench" --mode threads --threads "$list" --repeat "$repeat" "${threadFiles[@]}" |
        tee "$results/threads.txt"

    echo
    echo "== peak resident memory of one operation (rise over the RSS before it) =="
    "$build/bin/gifbench" --mode rss "${pick[@]}" | tee "$results/rss.txt"
fi

if [ "$callgrind" = 1 ]; then
    cg=()
    for f in "${files[@]}"; do
        case $(basename "$f") in
            photo-3000x2000.gif|noise-*|flat-*|colors16-*|size-1M-*|harvesters.gif) cg+=("$f") ;;
        esac
    done
    echo
    echo "== instructions per pixel (callgrind) =="
    BUILD_DIR=$build "$here/callgrind.sh" --top 8 "${cg[@]}" | tee "$results/callgrind.txt"
fi
