#!/bin/sh
# `make` on a machine that has g++, CMake and make and nothing else of
# ours: the package check is told only those three are installed (and
# that we are no root, so nothing would be installed), clang, tmux, socat,
# pkg-config, lintian and apt are off the PATH, and the build directory is
# new. The door must build; CMake must not even look for GoogleTest or
# Google Benchmark. The same machine refuses `make test`, naming the
# test packages, so the check is real.
#
#   plain_machine.sh SOURCE_DIR ROOT
set -eu
src=$1
root=$2
unset MAKEFLAGS MFLAGS MAKELEVEL
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$root/plain"
bin=$root/plain/bin
mkdir -p "$bin"
hidden='^(clang.*|tmux|socat|pkg-config|pkgconf|.*-pkg-config|lintian|apt|apt-get|dpkg-query|id)$'
for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
    [ -d "$dir" ] || continue
    for f in "$dir"/*; do
        name=${f##*/}
        [ -e "$bin/$name" ] && continue
        echo "$name" | grep -Eq "$hidden" && continue
        ln -s "$f" "$bin/$name"
    done
done
cat >"$bin/dpkg-query" <<'SH'
#!/bin/sh
# Only the three build packages are installed here.
for a; do pkg=$a; done
case $pkg in cmake|g++|make) printf 'install ok installed'; exit 0 ;; esac
echo "dpkg-query: no packages found matching $pkg" >&2
exit 1
SH
cat >"$bin/id" <<'SH'
#!/bin/sh
[ "${1:-}" = -u ] && { echo 1000; exit 0; }
exec /usr/bin/id "$@"
SH
chmod +x "$bin/dpkg-query" "$bin/id"

build=$root/plain/build
PATH=$bin make -s -C "$src" BUILD_DIR="$build" >"$root/plain/make.log" 2>&1 ||
    { cat "$root/plain/make.log"; fail "make on the plain machine"; }
[ -x "$build/quotes" ] || fail "make built no door"
if grep -Eiq '^(GTEST|GTest|GMOCK|benchmark)[A-Za-z_]*(:|_DIR)' "$build/CMakeCache.txt"; then
    fail "the door's configure looked for a test package: $(grep -Ei '^(gtest|gmock|benchmark)' "$build/CMakeCache.txt")"
fi
grep -q 'apt-get\|installing' "$root/plain/make.log" && fail "make asked for packages: $(cat "$root/plain/make.log")"

# The same machine, asked for the tests: refused before anything is built.
if PATH=$bin make -s -C "$src" test >"$root/plain/test.log" 2>&1; then
    fail "make test passed the package check on a machine without the test packages"
fi
grep -q 'missing packages; run: sudo apt-get install -y.*libgtest-dev' "$root/plain/test.log" ||
    fail "make test did not name the test packages: $(cat "$root/plain/test.log")"

# And CMake itself, told that GoogleTest is not there: the door configures
# as before, the tests do not.
cmake -S "$src" -B "$root/plain/nogtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null || fail "configure without GoogleTest"
if cmake -S "$src" -B "$root/plain/nogtest-tests" -DVN_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    >"$root/plain/nogtest-tests.log" 2>&1; then
    fail "the tests configured without GoogleTest: hiding it proves nothing"
fi
echo "the door builds with g++, cmake and make alone"
