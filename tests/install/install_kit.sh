#!/bin/sh
# `make install` into a staging root (DESTDIR) at the default prefix: every
# piece where it belongs and nothing else; `make uninstall` takes exactly
# that away again. Then the kit into ROOT/prefix for the one-liner builds.
#
#   install_kit.sh SOURCE_DIR ROOT
set -eu
src=$1
root=$2
# Run from ctest under `make test`: this make is not part of that one.
unset MAKEFLAGS MFLAGS MAKELEVEL
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$root/build" "$root/stage" "$root/prefix" "$root/fresh"
mkdir -p "$root"
mk() { make -s -C "$src" BUILD_DIR="$root/build" "$@"; }

# The staging root looks like a Debian system's /usr/local before: some of
# its directories are there, empty or holding a file of someone else's.
# They are what must be left after the uninstall, and nothing more.
mkdir -p "$root/stage/usr/local/bin" "$root/stage/usr/local/lib" "$root/stage/usr/local/share/man" \
    "$root/stage/usr/local/include"
echo "someone else's" >"$root/stage/usr/local/include/other.h"
tree() { (cd "$root/stage" && find . | LC_ALL=C sort); }
before=$(tree)

mk install DESTDIR="$root/stage" >"$root/install.log" || { cat "$root/install.log"; fail "make install"; }
p=$root/stage/usr/local
want="bin/quotes include/vn_door.h lib/libvndoor.a lib/pkgconfig/vndoor.pc
lib/cmake/vndoor/vndoorConfig.cmake lib/cmake/vndoor/vndoorConfigVersion.cmake
lib/cmake/vndoor/vndoorTargets.cmake share/man/man6/quotes.6 share/man/man3/vn_door.3
share/quotes/HEADER.TXT share/quotes/QUOTES.TXT
share/quotes/systemd/quotes-rlogin.socket share/quotes/systemd/quotes-rlogin@.service"
# A program the tree builds besides the door is installed beside it.
[ -n "$(find "$root/build" -name vn-attach -type f -perm -u+x)" ] && want="$want bin/vn-attach"
for f in $want; do
    [ -f "$p/$f" ] || fail "make install left out $f"
done
[ -x "$p/bin/quotes" ] || fail "bin/quotes is not executable"
cmp -s "$p/include/vn_door.h" "$src/kit/vn_door.h" || fail "the installed header is not kit/vn_door.h"
grep -qx 'ExecStart=/usr/local/bin/quotes' "$p/share/quotes/systemd/quotes-rlogin@.service" ||
    fail "the installed service does not run the installed door"

# Nothing outside the prefix, and nothing the manifest does not list.
found=$(cd "$root/stage" && find . -type f -o -type l | sed 's|^\.||' | grep -vx /usr/local/include/other.h | LC_ALL=C sort)
listed=$(LC_ALL=C sort "$root/build/install_manifest.txt")
[ "$found" = "$listed" ] || fail "installed files and the manifest differ:
$(printf '%s\n' "$found" >"$root/found"; printf '%s\n' "$listed" | diff "$root/found" - || true)"
echo "$found" | grep -v '^/usr/local/' && fail "files outside the prefix"

# The archive is the whole kit: an object for every source of the kit, the
# console and the POSIX platform, and the kit's public calls in them.
members=$(ar t "$p/lib/libvndoor.a" | LC_ALL=C sort)
sources=$(cd "$src" && find kit console platform/posix -name "*.cpp" | sed 's|.*/||; s|$|.o|' | LC_ALL=C sort)
[ "$members" = "$sources" ] || fail "libvndoor.a holds $(echo $members), not $(echo $sources)"
symbols=$(nm -g -C --defined-only "$p/lib/libvndoor.a" 2>/dev/null)
for s in vn_control 'vn_init()' 'vn_exit(int, int)' 'vn_printf(char const*, ...)' 'vn_get_key(int)' 'vn_kernal()'; do
    echo "$symbols" | grep -Fq " $s" || fail "libvndoor.a does not define $s"
done
grep -qx 'prefix=/usr/local' "$p/lib/pkgconfig/vndoor.pc" || fail "vndoor.pc does not name /usr/local"
grep -q -- '-pthread' "$p/lib/pkgconfig/vndoor.pc" || fail "vndoor.pc does not ask for -pthread"

# The installed door is the door: with no line for its caller it says so.
mkdir -p "$root/smoke/node"
cp "$src/examples/caller/DOOR.SYS" "$root/smoke/node/"
out=$(cd "$root/smoke" && FOSSIL_COM1=none "$p/bin/quotes" node </dev/null 2>/dev/null) && rc=0 || rc=$?
[ "$rc" = 0 ] && echo "$out" | grep -q 'Fossil driver not installed' || fail "the installed door did not run: $rc $out"

# Installed twice, as a sysop who updates does, then uninstalled: the
# directories the first install made go as well, those that were there stay.
mk install DESTDIR="$root/stage" >"$root/install.log" || { cat "$root/install.log"; fail "make install again"; }
mk uninstall DESTDIR="$root/stage" >/dev/null || fail "make uninstall"
after=$(tree)
[ "$after" = "$before" ] || fail "make uninstall did not leave the staging root as it was:
$(printf '%s\n' "$before" >"$root/before"; printf '%s\n' "$after" | diff "$root/before" - || true)"
[ "$(cat "$root/stage/usr/local/include/other.h")" = "someone else's" ] || fail "make uninstall changed a file not its own"

# Into a DESTDIR that was not there: nothing at all is left.
mk install DESTDIR="$root/fresh/stage" >"$root/install.log" || { cat "$root/install.log"; fail "make install DESTDIR new"; }
mk uninstall DESTDIR="$root/fresh/stage" >/dev/null || fail "make uninstall DESTDIR new"
[ -z "$(ls -A "$root/fresh")" ] || fail "make uninstall left $(cd "$root/fresh" && find .)"
rm -rf "$root/fresh"

# The kit for the builds that follow, at a prefix of its own.
mk install PREFIX="$root/prefix" >"$root/install.log" || { cat "$root/install.log"; fail "make install PREFIX"; }
grep -qx "prefix=$root/prefix" "$root/prefix/lib/pkgconfig/vndoor.pc" || fail "vndoor.pc does not name PREFIX"
echo "installed, uninstalled and installed again: $(echo "$want" | wc -w) files"
