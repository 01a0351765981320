#!/bin/sh
# install_test.sh BUILD_DIR SOURCE_DIR
#
# Installs a finished build tree into a scratch prefix, moves the installed
# tree elsewhere (nothing may depend on where it was installed), then checks
# the layout, builds the example host against it with find_package and with
# pkg-config, runs the README's commands for programs as written, runs the
# example, and runs the installed pxl.
#
# Environment (set by the test registration): PXL_LIBDIR (the libdir relative
# to the prefix), PXL_VERSION, PXL_HAVE_TOOL (1/0), PXL_SANITIZE.
set -eu

build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
libdir=${PXL_LIBDIR:-lib}
version=${PXL_VERSION:-}
have_tool=${PXL_HAVE_TOOL:-1}
san=""
if [ -n "${PXL_SANITIZE:-}" ]; then
    san="-fsanitize=$PXL_SANITIZE -fno-omit-frame-pointer"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pxl-install.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
stage=$work/stage
prefix=$work/moved

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
die() {
    echo "FAIL: $*" >&2
    exit 1
}
# run LOG CMD...: runs CMD with output to LOG; shows the log when it fails.
run() {
    log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        return 1
    fi
}

# ---- install and move ----------------------------------------------------
run "$work/install.log" cmake --install "$build" --prefix "$stage" || die "cmake --install failed"
mv "$stage" "$prefix"

# ---- layout --------------------------------------------------------------
for f in \
    "$libdir/libpxlhost.so" \
    "$libdir/libgifwriter.so" \
    "$libdir/pxl/handlers/libpxlgif.so" \
    include/pxl/pxlbase.h include/pxl/pxlmain.h include/pxl/gsi.h \
    include/pxl/pxlutil.h include/pxl/pmgpi.h include/pxl/pxlhost.h \
    "$libdir/pkgconfig/pxlhost.pc" \
    "$libdir/pkgconfig/gifwriter.pc" include/pxl/gifwriter.h include/pxl/gifedit.h include/pxl/gifoptimize.h \
    "$libdir/cmake/pxlgif/pxlgif-config.cmake" \
    "$libdir/cmake/pxlgif/pxlgif-config-version.cmake" \
    share/man/man1/pxl.1; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
if [ "$have_tool" = 1 ]; then
    [ -x "$prefix/bin/pxl" ] || fail "not installed: bin/pxl"
fi

# libpxlhost.so -> libpxlhost.so.1 -> the real file, and programs record the
# soname, so a later minor version can replace the file.
[ -L "$prefix/$libdir/libpxlhost.so" ] || fail "libpxlhost.so is not a symlink"
[ -L "$prefix/$libdir/libpxlhost.so.1" ] || fail "soname link libpxlhost.so.1 missing"
[ -L "$prefix/$libdir/libgifwriter.so.1" ] || fail "soname link libgifwriter.so.1 missing"
if command -v readelf >/dev/null 2>&1; then
    readelf -d "$prefix/$libdir/libpxlhost.so" | grep -q 'SONAME.*\[libpxlhost\.so\.1\]' ||
        fail "libpxlhost has no soname libpxlhost.so.1"
    # Installed binaries find their libraries relative to themselves, never
    # through the build tree.
    # The writer carries the scanner and the LZW encoder inside: it exports
    # its own names only (one of them takes a scan pxl made: the scanner's
    # type in a writer's name is not the scanner's symbol).
    if command -v nm >/dev/null 2>&1 &&
        nm -D --defined-only "$prefix/$libdir/libgifwriter.so" | c++filt | cut -d' ' -f3- |
        grep -q -e '^gifscan::' -e 'LZW'; then
        fail "libgifwriter.so exports the scanner's or the encoder's symbols"
    fi
    for f in "$prefix/bin/pxl" "$prefix/$libdir/pxl/handlers/libpxlgif.so" "$prefix/$libdir/libgifwriter.so"; do
        [ -f "$f" ] || continue
        if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -q "$build"; then
            fail "$(basename "$f") keeps a run path into the build tree"
        fi
    done
fi

# Only what users need: no test, benchmark or fuzz programs, no static
# libraries, no private headers.
if [ -d "$prefix/bin" ]; then
    for f in "$prefix/bin"/*; do
        [ "$f" = "$prefix/bin/pxl" ] || fail "unexpected program in bin: $(basename "$f")"
    done
fi
extra=$(cd "$prefix" && find . -name '*.a' -o -name 'gifpriv.h' -o -name 'test_*' \
    -o -name '*bench*' -o -name '*fuzz*')
[ -z "$extra" ] || fail "installed but should not be: $extra"

# Package files must not name the install-time prefix or the build tree.
for f in "$prefix/$libdir/pkgconfig/"*.pc "$prefix/$libdir/cmake/pxlgif/"*.cmake; do
    if grep -q -e "$stage" -e "$build" "$f"; then
        fail "$(basename "$f") refers to an absolute install or build path"
    fi
done

# ---- public headers are plain C (and C++) on their own --------------------
for h in pxlbase.h pxlmain.h gsi.h pxlutil.h pmgpi.h pxlhost.h; do
    printf '#include <%s>\n' "$h" >"$work/hdr.c"
    run "$work/hdr.log" cc -std=c99 -Wall -Wextra -Werror -pedantic -fsyntax-only \
        -I"$prefix/include/pxl" "$work/hdr.c" || fail "$h does not compile as C99"
    cp "$work/hdr.c" "$work/hdr.cpp"
    run "$work/hdr.log" c++ -std=c++20 -Wall -Wextra -Werror -pedantic -fsyntax-only \
        -I"$prefix/include/pxl" "$work/hdr.cpp" || fail "$h does not compile as C++20"
done

# The writer's header is C++20, on its own.
printf '#include <gifwriter.h>\nint main() { gifwriter::Animation a; return a.frames.empty() ? 0 : 1; }\n' >"$work/writer.cpp"
run "$work/writer.log" c++ -std=c++20 -Wall -Wextra -Werror -pedantic -fsyntax-only \
    -I"$prefix/include/pxl" "$work/writer.cpp" || fail "gifwriter.h does not compile as C++20 on its own"

# ---- pkg-config ------------------------------------------------------------
# The search path is given per call, never exported, so every build below
# gets it the way the README passes it.
pcpath=$prefix/$libdir/pkgconfig
pc() { PKG_CONFIG_PATH=$pcpath pkg-config "$@"; }
if command -v pkg-config >/dev/null 2>&1; then
    cflags=$(pc --cflags pxlhost) || die "pkg-config does not find pxlhost"
    incdir=${cflags#-I}
    incdir=${incdir%% *}
    [ -f "$incdir/pxlhost.h" ] || fail "pkg-config Cflags ($cflags) do not reach pxlhost.h"
    libs=$(pc --libs pxlhost)
    case " $libs " in *" -lpxlhost "*) ;; *) fail "pkg-config Libs lack -lpxlhost: $libs" ;; esac
    handlerdir=$(pc --variable=handlerdir pxlhost)
    [ -f "$handlerdir/libpxlgif.so" ] || fail "handlerdir ($handlerdir) does not hold libpxlgif.so"
    if [ -n "$version" ]; then
        [ "$(pc --modversion pxlhost)" = "$version" ] || fail "pkg-config version is not $version"
    fi

    wcflags=$(pc --cflags gifwriter) || die "pkg-config does not find gifwriter"
    wincdir=${wcflags#-I}
    wincdir=${wincdir%% *}
    [ -f "$wincdir/gifwriter.h" ] || fail "pkg-config gifwriter Cflags ($wcflags) do not reach gifwriter.h"
    wlibs=$(pc --libs gifwriter)
    case " $wlibs " in *" -lgifwriter "*"-lpxlhost "*) ;; *) fail "pkg-config gifwriter Libs lack -lgifwriter -lpxlhost: $wlibs" ;; esac

    mkdir "$work/ex-pc"
    cp "$src/examples/gifinfo.c" "$src/examples/gifcoalesce.cpp" "$src/examples/Makefile" "$work/ex-pc/"
    # On make's command line, as the README has it: GNU make 4.3 does not pass
    # such a variable on to $(shell), so the Makefile has to.
    run "$work/ex-pc.log" make -C "$work/ex-pc" PKG_CONFIG_PATH="$pcpath" \
        CFLAGS="-O1 -g -Wall -Wextra -Werror $san" LDFLAGS="$san" ||
        fail "example does not build with pkg-config"
else
    echo "pkg-config not found: pkg-config build skipped"
fi

# ---- CMake package ---------------------------------------------------------
# A version the package must accept and one it must refuse.
mkdir "$work/probe"
cat >"$work/probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(probe C)  # a language, so multiarch lib dirs are searched
find_package(pxlgif ${WANT} REQUIRED)
get_target_property(_loc pxlgif::handler LOCATION)
message(STATUS "module=${PXLGIF_HANDLER_MODULE}")
message(STATUS "target=${_loc}")
EOF
run "$work/probe.log" cmake -S "$work/probe" -B "$work/probe/b" -DCMAKE_PREFIX_PATH="$prefix" \
    -DWANT="${version:-1.0}" || fail "find_package(pxlgif ${version:-1.0}) failed"
grep -q "module=$prefix/$libdir/pxl/handlers/libpxlgif.so\$" "$work/probe.log" ||
    fail "PXLGIF_HANDLER_MODULE does not name the installed module"
grep -q "target=$prefix/$libdir/pxl/handlers/libpxlgif.so\$" "$work/probe.log" ||
    fail "pxlgif::handler does not name the installed module"
rm -rf "$work/probe/b"
if cmake -S "$work/probe" -B "$work/probe/b" -DCMAKE_PREFIX_PATH="$prefix" -DWANT=99.0 \
    >"$work/probe99.log" 2>&1; then
    fail "find_package(pxlgif 99.0) accepted version ${version:-?}"
fi

run "$work/ex-cmake.log" cmake -S "$src/examples" -B "$work/ex-cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $san" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $san" \
    -DCMAKE_EXE_LINKER_FLAGS="$san" ||
    fail "example does not configure with find_package"
run "$work/ex-cmake-build.log" cmake --build "$work/ex-cmake" ||
    fail "example does not build with find_package"

# ---- the README's own commands ---------------------------------------------
# The lines of the shell blocks of the README's "Use it from your program",
# run as written from a copy of the source tree's examples, with HOME in the
# scratch space (the README installs to $HOME/pxl) and `build` naming this
# build tree. Each line must succeed; the programs they build run again below.
readme_lines() {
    awk '/^## /{ inside = ($0 == "## Use it from your program") }
         inside && /^```/{ fence = !fence && $0 == "```sh"; next }
         inside && fence && NF' "$src/README.md"
}
readme=$work/readme
mkdir -p "$readme/home"
cp -R "$src/examples" "$readme/examples"
ln -s "$build" "$readme/build"
readme_lines >"$readme/commands.sh"
if ! grep -q . "$readme/commands.sh"; then
    fail "README.md has no shell block under \"Use it from your program\""
elif [ "$libdir" != lib ]; then
    echo "libdir is $libdir, not lib: the README's commands skipped"
elif ! command -v pkg-config >/dev/null 2>&1; then
    echo "pkg-config not found: the README's commands skipped"
else
    (
        cd "$readme"
        HOME=$readme/home
        export HOME
        if [ -n "$san" ]; then
            CFLAGS=$san LDFLAGS=$san
            export CFLAGS LDFLAGS
        fi
        while IFS= read -r line; do
            echo "\$ $line"
            sh -c "$line" </dev/null || exit 1
        done <"$readme/commands.sh"
    ) >"$work/readme.log" 2>&1 || {
        cat "$work/readme.log" >&2
        fail "the README's commands do not work as written"
    }
fi

# ---- run the example and the installed pxl --------------------------------
# A 2x2 two-colour GIF87a.
printf 'GIF87a\002\000\002\000\200\000\000\000\000\000\377\377\377' >"$work/tiny.gif"
printf '\054\000\000\000\000\002\000\002\000\000\002\003\104\002\005\000\073' >>"$work/tiny.gif"
printf 'not a GIF at all\n' >"$work/notgif.gif"
samples=""
[ -f "$src/examples/sample.gif" ] && samples="$src/examples/sample.gif"

cd "$work"
for exe in "$work/ex-pc/gifinfo" "$work/ex-cmake/gifinfo" \
    "$readme/examples/gifinfo" "$readme/build-example/gifinfo"; do
    [ -x "$exe" ] || continue
    how=$(basename "$(dirname "$exe")")
    # The module path compiled in must be the installed one: no argument.
    if out=$("$exe" "$work/tiny.gif" 2>&1); then
        case $out in
        *"2 x 2, 1 bits per pel"*) ;;
        *) fail "$how gifinfo tiny.gif printed: $out" ;;
        esac
    else
        fail "$how gifinfo tiny.gif failed: $out"
    fi
    for s in $samples; do
        out=$("$exe" "$s" 2>&1) || fail "$how gifinfo $(basename "$s") failed: $out"
    done
    # A file that is no GIF fails with status 1 and names the reason.
    set +e
    out=$("$exe" "$work/notgif.gif" 2>&1)
    rc=$?
    "$exe" >/dev/null 2>&1
    rc_usage=$?
    set -e
    [ "$rc" = 1 ] || fail "$how gifinfo on a non-GIF exited $rc, not 1"
    case $out in *IFH_ERR_UNSUPPORTED*) ;; *) fail "$how gifinfo on a non-GIF printed: $out" ;; esac
    [ "$rc_usage" = 2 ] || fail "$how gifinfo without arguments exited $rc_usage, not 2"
done

# A red frame, a blue one with the reserved disposal 4, then a 1-pixel green
# frame: the browsers restore red under the third frame, and so does the
# writer's compositor.
printf '\107\111\106\070\071\141\002\000\001\000\201\000\000\377\000\000\000\000\377\000\377\000\377\377\377' >"$work/disposal4.gif"
printf '\041\371\004\004\000\000\000\000\054\000\000\000\000\002\000\001\000\000\002\002\004\012\000' >>"$work/disposal4.gif"
printf '\041\371\004\020\000\000\000\000\054\000\000\000\000\002\000\001\000\000\002\002\114\012\000' >>"$work/disposal4.gif"
printf '\041\371\004\004\000\000\000\000\054\000\000\000\000\001\000\001\000\000\002\002\124\001\000\073' >>"$work/disposal4.gif"
for exe in "$work/ex-pc/gifcoalesce" "$work/ex-cmake/gifcoalesce" \
    "$readme/examples/gifcoalesce" "$readme/build-example/gifcoalesce"; do
    [ -x "$exe" ] || continue
    how=$(basename "$(dirname "$exe")")
    if out=$("$exe" "$work/disposal4.gif" 2>&1); then
        case $out in
        *"frame 3: 1x1 at 0,0, delay 0 cs, disposal 1, 2 opaque: 00ff00ff ff0000ff"*) ;;
        *) fail "$how gifcoalesce disposal4.gif printed: $out" ;;
        esac
    else
        fail "$how gifcoalesce disposal4.gif failed: $out"
    fi
    for s in $samples; do
        out=$("$exe" "$s" 2>&1) || fail "$how gifcoalesce $(basename "$s") failed: $out"
    done
    set +e
    "$exe" "$work/notgif.gif" >/dev/null 2>&1
    rc=$?
    set -e
    [ "$rc" = 1 ] || fail "$how gifcoalesce on a non-GIF exited $rc, not 1"
done

if [ "$have_tool" = 1 ] && [ -x "$prefix/bin/pxl" ]; then
    # The installed pxl must find the handler in its own tree, and load with it.
    if out=$("$prefix/bin/pxl" info "$work/tiny.gif" 2>&1); then
        case $out in *"2 x 2"*) ;; *) fail "installed pxl info tiny.gif printed: $out" ;; esac
    else
        fail "installed pxl info failed: $out"
    fi
    for s in $samples; do
        out=$("$prefix/bin/pxl" info "$s" 2>&1) ||
            fail "installed pxl info $(basename "$s") failed: $out"
    done
    # ...and that module, not one elsewhere: without it pxl must fail.
    mv "$prefix/$libdir/pxl/handlers/libpxlgif.so" "$work/libpxlgif.so.away"
    if out=$("$prefix/bin/pxl" info "$work/tiny.gif" 2>&1); then
        fail "installed pxl works without the installed handler, so it loads another: $out"
    fi
    mv "$work/libpxlgif.so.away" "$prefix/$libdir/pxl/handlers/libpxlgif.so"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures install check(s) failed" >&2
    exit 1
fi
echo "install checks passed"
