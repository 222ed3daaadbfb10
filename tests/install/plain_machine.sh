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

# The same machine, asked for the tests: refused before anything is built,
# with one line that names every package the tests need, the fuzzers'
# clang and its libFuzzer runtime among them. The runtime's version is
# clang++'s when there is one (here one of version 15 that links no
# fuzzer), else that of apt's clang, else apt's default.
bare=$root/plain/bare
mkdir -p "$bare"
for f in "$bin"/*; do
    if [ -L "$f" ] && [ "${f##*/}" != apt-cache ]; then ln -s "$(readlink "$f")" "$bare/${f##*/}"; fi
done
cp "$bin/dpkg-query" "$bin/id" "$bare/"
clang15=$root/plain/clang15
mkdir -p "$clang15"
for f in "$bin"/*; do
    if [ -L "$f" ]; then ln -s "$(readlink "$f")" "$clang15/${f##*/}"; fi
done
cp "$bin/dpkg-query" "$bin/id" "$clang15/"
cat >"$clang15/clang++" <<'SH'
#!/bin/sh
[ "${1:-}" = -dumpversion ] && { echo 15.0.7; exit 0; }
echo "clang++: cannot find libclang_rt.fuzzer" >&2
exit 1
SH
chmod +x "$clang15/clang++"
for machine in "$bin:libclang-rt-([0-9]+-)?dev" "$bare:libclang-rt-dev" "$clang15:libclang-rt-15-dev"; do
    path=${machine%%:*} runtime=${machine#*:}
    if PATH=$path make -s -C "$src" test >"$root/plain/test.log" 2>&1; then
        fail "make test passed the package check on a machine without the test packages"
    fi
    lines=$(grep -c 'apt-get' "$root/plain/test.log" || true)
    [ "$lines" = 1 ] || fail "make test did not print one apt-get line: $(cat "$root/plain/test.log")"
    line=$(grep 'missing packages; run: sudo apt-get install -y' "$root/plain/test.log") ||
        fail "make test did not print the line to run: $(cat "$root/plain/test.log")"
    for p in libgtest-dev tmux lintian clang; do
        echo "$line " | grep -q " $p " || fail "make test did not name $p: $line"
    done
    echo "$line " | grep -Eq " $runtime " || fail "make test did not name the fuzzers' runtime $runtime: $line"
done

# As root the same machine installs all of it with one apt-get (here one
# that only notes what it was asked).
asroot=$root/plain/asroot
mkdir -p "$asroot"
for f in "$bin"/*; do
    if [ -L "$f" ]; then ln -s "$(readlink "$f")" "$asroot/${f##*/}"; fi
done
cp "$bin/dpkg-query" "$asroot/"
printf '#!/bin/sh\n[ "${1:-}" = -u ] && { echo 0; exit 0; }\nexec /usr/bin/id "$@"\n' >"$asroot/id"
printf '#!/bin/sh\necho "apt-get $*" >>"%s/apt.log"\n' "$root/plain" >"$asroot/apt-get"
chmod +x "$asroot/id" "$asroot/apt-get"
rm -f "$root/plain/apt.log"
PATH=$asroot make -s -C "$src" test >"$root/plain/test.log" 2>&1 && fail "make test went on with no clang++ after the install"
grep -q '^apt-get update' "$root/plain/apt.log" || fail "no apt-get update before the install: $(cat "$root/plain/apt.log")"
[ "$(grep -c 'install' "$root/plain/apt.log")" = 1 ] || fail "not one apt-get install: $(cat "$root/plain/apt.log")"
line=$(grep 'install' "$root/plain/apt.log")
for p in libgtest-dev tmux lintian clang; do
    echo "$line " | grep -q " $p " || fail "apt-get was not asked for $p: $line"
done
echo "$line " | grep -Eq ' libclang-rt-([0-9]+-)?dev ' || fail "apt-get was not asked for the fuzzers' runtime: $line"
grep -q 'no clang++ on PATH' "$root/plain/test.log" || fail "make test did not say why it stopped: $(cat "$root/plain/test.log")"

# And CMake itself, told that GoogleTest is not there: the door configures
# as before, the tests do not.
cmake -S "$src" -B "$root/plain/nogtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null || fail "configure without GoogleTest"
if cmake -S "$src" -B "$root/plain/nogtest-tests" -DVN_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    >"$root/plain/nogtest-tests.log" 2>&1; then
    fail "the tests configured without GoogleTest: hiding it proves nothing"
fi
echo "the door builds with g++, cmake and make alone"
