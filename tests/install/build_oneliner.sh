#!/bin/sh
# Builds examples/oneliner against the kit installed in ROOT/prefix, as a
# door author would and as its README says: with pkg-config's flags and
# nothing else, or with find_package(vndoor). Neither sees the source
# tree's kit. The door goes under the tree's build/oneliner/, and the
# clone has no new untracked file after (when it is a git checkout).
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

# What git does not track in the clone now: the build adds nothing to it.
untracked() { git -C "$src" status --porcelain --untracked-files=all | sed -n 's/^?? //p' | LC_ALL=C sort; }
checkout=
if command -v git >/dev/null 2>&1 && git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    checkout=yes
    untracked >"$out/untracked.before"
fi

case $how in
pkgconfig)
    # With the sanitizers in the door's own code: the kit's objects are
    # plain, and the two link as any door author's would.
    san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    # Made anew (-B): the door there may be of an earlier kit.
    PKG_CONFIG_PATH=$root/prefix/lib/pkgconfig make -s -B -C "$src/examples/oneliner" \
        CXXFLAGS="-O1 -g -Wall -Wextra -Werror $san" LDFLAGS="$san" || fail "make with pkg-config"
    [ -x "$src/build/oneliner/oneliner" ] || fail "make did not put the door in build/oneliner"
    cp "$src/build/oneliner/oneliner" "$out/oneliner"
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
    # In the README's build directory, made anew: a cache there may name an
    # earlier kit.
    build=$src/build/oneliner/cmake
    rm -rf "$build"
    (cd "$src/examples/oneliner" && cmake -S . -B ../../build/oneliner/cmake -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$root/prefix" -DCMAKE_CXX_FLAGS=-Werror) >"$out/configure.log" ||
        { cat "$out/configure.log"; fail "cmake configure"; }
    grep -qx "vndoor_DIR:PATH=$root/prefix/lib/cmake/vndoor" "$build/CMakeCache.txt" ||
        fail "find_package did not take the installed package"
    (cd "$src/examples/oneliner" && cmake --build ../../build/oneliner/cmake) >"$out/build.log" ||
        { cat "$out/build.log"; fail "cmake build"; }
    cp "$build/oneliner" "$out/oneliner"
    ;;
*)
    echo "usage: $0 pkgconfig|cmake SOURCE_DIR ROOT" >&2
    exit 2
    ;;
esac
[ -x "$out/oneliner" ] || fail "no oneliner built"
if [ -n "$checkout" ]; then
    untracked >"$out/untracked.after"
    new=$(LC_ALL=C comm -13 "$out/untracked.before" "$out/untracked.after")
    [ -z "$new" ] || fail "the build left files in the clone: $new"
fi
echo "oneliner built with $how"
