#!/bin/sh
# The manual pages render without a warning, and name the project's version.
#
#   man_pages.sh SOURCE_DIR VERSION
set -eu
src=$1
version=$2
fail() { echo "FAIL: $*"; exit 1; }
command -v man >/dev/null 2>&1 || fail "man is not installed (make test installs man-db)"
cd "$src/man"
for page in quotes.6 vn_door.3; do
    [ -f "$page" ] || fail "no man/$page"
done
for page in *.[1-9]; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "./$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man "./$page" 2>/dev/null)
    [ -n "$text" ] || fail "$page renders as nothing"
    grep -q "^\.TH .* \"[a-z_-]* $version\"" "$page" || fail "$page does not name version $version"
    echo "$page: renders without warnings"
done
