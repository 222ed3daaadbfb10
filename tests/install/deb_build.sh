#!/bin/sh
# `make deb`, then the package as Debian sees it: its fields and files,
# and lintian with no error (when lintian is there; `make test` installs it).
#
#   deb_build.sh SOURCE_DIR ROOT
set -eu
src=$1
root=$2
unset MAKEFLAGS MFLAGS MAKELEVEL
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$root/deb"
deb=$(make -s -C "$src" deb DEB_DIR="$root/deb" | tail -n 1) || fail "make deb"
[ -f "$deb" ] || fail "make deb made no package ($deb)"
case $deb in "$root/deb/"quotes_*.deb) ;; *) fail "unexpected package name $deb" ;; esac

dpkg-deb --field "$deb" Depends | grep -q 'libc6 (>= ' || fail "no dependency on libc6"
files=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for f in ./usr/bin/quotes ./usr/share/man/man6/quotes.6.gz ./usr/share/quotes/HEADER.TXT \
         ./usr/share/quotes/QUOTES.TXT ./usr/share/doc/quotes/copyright ./usr/share/doc/quotes/changelog.gz \
         ./lib/systemd/system/quotes-rlogin.socket ./lib/systemd/system/quotes-rlogin@.service; do
    echo "$files" | grep -qx "$f" || fail "the package lacks $f"
done
if [ -n "$(find "$root/deb" -name vn-attach -type f -perm -u+x)" ]; then
    echo "$files" | grep -qx ./usr/bin/vn-attach || fail "the package lacks vn-attach"
fi
echo "$files" | grep -Eq 'libvndoor|vn_door\.h|pkgconfig' && fail "the door's package carries the kit"
# The door server's units are shipped, run the installed door, and nothing
# enables them (no maintainer script, no link in a .wants directory).
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/quotes-rlogin@.service >"$root/unit" ||
    fail "the service unit cannot be read from the package"
grep -qx 'ExecStart=/usr/bin/quotes' "$root/unit" || fail "the service does not run /usr/bin/quotes"
grep -qx 'WorkingDirectory=/usr/share/quotes' "$root/unit" || fail "the service does not run in /usr/share/quotes"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq 'postinst|prerm|postrm|preinst' && fail "maintainer scripts"
echo "$files" | grep -q '\.wants/' && fail "a unit is enabled by the package"

if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error "$deb" >"$root/lintian.log" 2>&1 || { cat "$root/lintian.log"; fail "lintian"; }
    echo "lintian: no error ($(grep -c . "$root/lintian.log" || true) lines of other tags)"
    cat "$root/lintian.log"
else
    echo "lintian is not installed: not run"
fi
echo "built $deb"
