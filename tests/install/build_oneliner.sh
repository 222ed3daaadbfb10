#!/bin/sh
# Builds examples/oneliner against the kit installed in ROOT/prefix, as a
# door author would: with pkg-config's flags and nothing else, or with
# find_package(vndoor). Neither sees the source tree's kit.
#
#   build_oneliner.sh pkgconfig|cmake SOURCE_DIR ROOT
set -eu
how=$1
src=$2
root=$3
unset MAKEFLAGS MFLAGS MAKELEVEL
fail() { echo "FAIL: $*"; exit 1; }
out=$root/$how
rm -rf "$out"
mkdir -p "$out"

case $how in
pkgconfig)
    # With the sanitizers in the door's own code: the kit's objects are
    # plain, and the two link as any door author's would.
    san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    PKG_CONFIG_PATH=$root/prefix/lib/pkgconfig make -s -C "$src/examples/oneliner" O="$out" \
        CXXFLAGS="-O1 -g -Wall -Wextra -Werror $san" LDFLAGS="$san" || fail "make with pkg-config"
    # The guide's door in twenty lines, as printed there, in the oldest C++
    # the guide promises the header to.
    sed -n '/^```cpp$/,/^```$/p' "$src/docs/kit.md" | sed '1d;$d' >"$out/hello.cpp"
    [ "$(wc -l <"$out/hello.cpp")" -le 20 ] || fail "the guide's door is longer than twenty lines"
    PKG_CONFIG_PATH=$root/prefix/lib/pkgconfig
    export PKG_CONFIG_PATH
    c++ -std=c++11 -Wall -Wextra -Werror "$out/hello.cpp" $(pkg-config --cflags --libs vndoor) -o "$out/hello" ||
        fail "the guide's door does not build"
    ;;
cmake)
    cmake -S "$src/examples/oneliner" -B "$out/build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$root/prefix" -DCMAKE_CXX_FLAGS=-Werror >"$out/configure.log" ||
        { cat "$out/configure.log"; fail "cmake configure"; }
    grep -qx "vndoor_DIR:PATH=$root/prefix/lib/cmake/vndoor" "$out/build/CMakeCache.txt" ||
        fail "find_package did not take the installed package"
    cmake --build "$out/build" >"$out/build.log" || { cat "$out/build.log"; fail "cmake build"; }
    cp "$out/build/oneliner" "$out/oneliner"
    ;;
*)
    echo "usage: $0 pkgconfig|cmake SOURCE_DIR ROOT" >&2
    exit 2
    ;;
esac
[ -x "$out/oneliner" ] || fail "no oneliner built"
echo "oneliner built with $how"
