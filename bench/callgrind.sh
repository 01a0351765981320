#!/usr/bin/env bash
# callgrind.sh - instructions per pixel of one decode and one encode, ours and
# giflib's (and stb_image's decode), counted by valgrind's callgrind.
#
# usage: bench/callgrind.sh [--build DIR] [--top N] [--ops LIST] [--keep DIR] FILE...
#   --build DIR  build tree holding bin/gifone (default: build-bench beside this
#                folder's parent, or $BUILD_DIR)
#   --top N      also print the N costliest functions (self cost) of our decode
#                and encode of each file (default 12; 0: none). With a build that
#                has debug info (RelWithDebInfo) the costliest source lines too.
#   --ops LIST   comma-separated operations (default:
#                ours-decode,giflib-decode,stb-decode,ours-encode,giflib-encode)
#   --keep DIR   keep the callgrind output files there
#
# gifone does its setup (reading the file, loading the module, decoding the
# bitmap an encode needs) outside the function PxlBenchMeasured, and only that
# function is counted (--toggle-collect).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../build-bench}
top=12
ops=ours-decode,giflib-decode,stb-decode,ours-encode,giflib-encode
keep=
files=()
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --top) top=$2; shift 2 ;;
        --ops) ops=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
        -*) echo "callgrind.sh: unknown option $1" >&2; exit 2 ;;
        *) files+=("$1"); shift ;;
    esac
done
if [ ${#files[@]} -eq 0 ]; then
    echo "usage: callgrind.sh [--build DIR] [--top N] [--ops LIST] [--keep DIR] FILE..." >&2
    exit 2
fi
gifone=$build/bin/gifone
if [ ! -x "$gifone" ]; then
    echo "callgrind.sh: $gifone not found (build the gifone target first)" >&2
    exit 1
fi
if ! command -v valgrind >/dev/null; then
    echo "callgrind.sh: valgrind is not installed (apt-get install valgrind)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$keep" ] && mkdir -p "$keep"
IFS=, read -r -a oplist <<<"$ops"

printf '%-34s %-11s %-14s %14s %12s %10s\n' file size op instructions instr/pixel vs-giflib
for f in "${files[@]}"; do
    name=$(basename "$f")
    declare -A ipp=() irs=() sizes=() errs=()
    for op in "${oplist[@]}"; do
        out=$work/$op.$name.out
        if ! line=$(valgrind --tool=callgrind --toggle-collect=PxlBenchMeasured \
                --callgrind-out-file="$out" "$gifone" "$op" "$f" 2>"$work/log"); then
            errs[$op]=$(grep -v '^==' "$work/log" | tail -1)
            rm -f "$out"
            continue
        fi
        pixels=${line#pixels=}; pixels=${pixels%% *}
        irs[$op]=$(awk '/^(summary|totals):/ {print $2; exit}' "$out")
        sizes[$op]=$(awk -v p="$pixels" 'BEGIN {printf "%.2fMpix", p / 1e6}')
        ipp[$op]=$(awk -v i="${irs[$op]}" -v p="$pixels" 'BEGIN {printf "%.2f", (p > 0 ? i / p : 0)}')
        [ -n "$keep" ] && cp "$out" "$keep/"
    done
    for op in "${oplist[@]}"; do
        if [ -n "${errs[$op]+set}" ]; then
            printf '%-34s %-11s %-14s %14s %12s %10s  %s\n' "$name" - "$op" - - - "${errs[$op]}"
            continue
        fi
        case $op in
            *-decode) base=${ipp[giflib-decode]:-} ;;
            *-encode) base=${ipp[giflib-encode]:-} ;;
            *) base= ;;
        esac
        vs=-
        if [ -n "$base" ] && [ "${op#giflib}" = "$op" ]; then
            vs=$(awk -v a="${ipp[$op]}" -v b="$base" 'BEGIN {printf "%.2fx", (b > 0 ? a / b : 0)}')
        fi
        printf '%-34s %-11s %-14s %14s %12s %10s\n' "$name" "${sizes[$op]}" "$op" "${irs[$op]}" "${ipp[$op]}" "$vs"
    done
    unset ipp irs sizes errs
done

if [ "$top" -gt 0 ]; then
    for f in "${files[@]}"; do
        name=$(basename "$f")
        for op in ours-decode ours-encode; do
            out=$work/$op.$name.out
            [ -f "$out" ] || continue
            echo
            echo "== $op $name: costliest functions (self) =="
            callgrind_annotate --inclusive=no "$out" 2>/dev/null |
                awk '/file:function/ {on = 1; getline; next} on && NF == 0 {exit} on' | head -n "$top" || true
            # Source lines, when the build has debug info: in the annotated
            # listing each source line is a row of "count text" or ". text",
            # counted on from the "-- line N" marker before it.
            lines=$(callgrind_annotate --auto=yes --show-percs=no --include="$here/.." "$out" 2>/dev/null |
                awk '/^-- Auto-annotated source:/ {f = $4; sub(".*/", "", f); ln = 1; on = 1; next}
                     /^-- line [0-9]+ -/ {ln = $3; next}
                     !on || /^-+$/ || /<counts for unidentified/ || /events annotated/ {next}
                     /^ *([0-9][0-9,]*|\.) +=> / {next}
                     /^ *[0-9][0-9,]* / || /^ *\. / {c = $1; t = $0; sub(/^ *[^ ]+ +/, "", t); gsub(/^ +/, "", t)
                                                    if (c != ".") {gsub(",", "", c); print c "\t" f ":" ln "\t" t}
                                                    ln++}' |
                sort -t$'\t' -k1,1nr | head -n "$top" || true)
            if [ -n "$lines" ]; then
                echo "-- costliest source lines --"
                printf '%s\n' "$lines" | awk -F'\t' '{printf "%14s  %-22s %s\n", $1, $2, $3}'
            fi
        done
    done
fi
