#!/usr/bin/env bash
# Kromt installed as a user gets it, checked without touching this machine's
# own system; run once the release build and its .deb are in build/release:
# after `cmake --workflow --preset package`, or as .ci/run does it, after the
# test workflow and `cpack --preset release`.
#   1. the manual page: mandoc -Tlint without a warning, man -l in 80 columns;
#   2. BUILD_TESTING=OFF builds the program with GoogleTest out of sight, and
#      without the project's presets warnings are not errors;
#   3. that build installed into a DESTDIR staging folder holds exactly the
#      program, the manual page, the README and the LICENSE, and the staged
#      kromt cleans the sample as the build tree's does;
#   4. the package: lintian without an error, exactly the expected files,
#      and extracted with dpkg-deb -x (never installed) its kromt cleans the
#      sample too.
# With a cross build's folder and Debian's name of its machine
# (packaging/ci_checks.sh build/arm64 arm64) only step 4 is done, for that
# build's package; its kromt runs under the build's emulator (BUILD/emulator)
# and cleans the sample as this machine's release build does.
# Needs mandoc, man-db, lintian and dpkg-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/kromt-ci-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files of a tree, one relative path a line, sorted.
files_of() { (cd "$1" && find . ! -type d | sort); }

# clean_sample NAME KROMT...: cleans a fresh copy of the sample in place with
# the given kromt command, run from a folder of its own; the cleaned file
# lands in $work/NAME/news.pcb.
clean_sample() {
  local name=$1
  shift
  mkdir "$work/$name"
  cp samples/news.pcb "$work/$name/"
  (cd "$work/$name" && "$@" news.pcb </dev/null >/dev/null) || fail "$* news.pcb exited with $?"
  cmp -s samples/news.pcb "$work/$name/news.BAK" || fail "$name: the backup is not the original"
}

# check_package BUILD ARCHITECTURE [EMULATOR]: the package of the build in
# folder BUILD for the machine ARCHITECTURE (Debian's name), its kromt run
# through EMULATOR where given, against the sample cleaned in $work/built.
check_package() {
  local build=$1 architecture=$2 emulator=(${3:+"$3"})
  local version deb
  version=$(sed -n 's/^project(kromt VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  deb=$build/kromt_${version}-1_$architecture.deb
  echo "== the package: $deb"
  [[ -f "$deb" ]] || fail "no $deb"
  [[ $(dpkg-deb -f "$deb" Architecture) == "$architecture" ]] || fail "$deb is not for $architecture"
  lintian --fail-on error "$deb"
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/contents"
  diff "$work/contents" - <<'EOF' || fail "the package holds other files"
./usr/bin/kromt
./usr/share/doc/kromt/README.md
./usr/share/doc/kromt/changelog.Debian.gz
./usr/share/doc/kromt/copyright
./usr/share/doc/kromt/doc/show.png
./usr/share/man/man1/kromt.1.gz
EOF
  dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the package's dependencies were not found"
  dpkg-deb -x "$deb" "$work/deb"
  gzip -dc "$work/deb/usr/share/man/man1/kromt.1.gz" | cmp - doc/kromt.1 ||
    fail "the packaged manual page is not doc/kromt.1"
  # The installed README stands without the source tree: a link in it leads to
  # the web, into the README itself, or to a file the package puts beside it.
  local docs="$work/deb/usr/share/doc/kromt" target
  while read -r target; do
    [[ -f "$docs/$target" ]] || fail "the packaged README links to $target, which it does not come with"
  done < <(grep -oE '\]\([^)]*\)' "$docs/README.md" | sed 's/^](\(.*\))$/\1/' |
    { grep -vE '^(https?://|#)' || true; })
  clean_sample packaged "${emulator[@]}" "$work/deb/usr/bin/kromt"
  cmp "$work/built/news.pcb" "$work/packaged/news.pcb" || fail "the packaged kromt cleans differently"
}

if (($# > 0)); then
  cross=${1%/}
  clean_sample built "$top/build/release/filter/kromt"
  check_package "$cross" "${2:?usage: ci_checks.sh [BUILD ARCHITECTURE]}" "$top/$cross/emulator"
  echo "== $cross package: all checks passed"
  exit 0
fi

echo "== manual page: mandoc -Tlint, man -l in 80 columns"
mandoc -Tlint -W warning doc/kromt.1
LC_ALL=C MANWIDTH=80 man --warnings -l doc/kromt.1 >"$work/page" 2>"$work/page-warnings"
[[ ! -s "$work/page-warnings" ]] || fail "man -l: $(cat "$work/page-warnings")"
widest=$(awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }' "$work/page")
((widest <= 80)) || fail "the manual page renders $widest columns wide"
grep -q '^EXIT STATUS' "$work/page" || fail "the manual page renders without its sections"

echo "== BUILD_TESTING=OFF: the program alone, GoogleTest out of sight"
rm -rf build/no-tests
build='cmake -S . -B build/no-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
         >/dev/null && cmake --build build/no-tests'
# A mount namespace of its own lays empty folders over GoogleTest's headers
# and CMake package; where none can be made, the checks below still hold.
hide='for d in /usr/include/gtest /usr/include/gmock /usr/lib/*/cmake/GTest; do
        if [ -d "$d" ]; then mount -t tmpfs kromt-ci "$d"; fi
      done'
if unshare -m --propagation private true 2>/dev/null; then
  unshare -m --propagation private bash -c "$hide && $build"
elif unshare -r -m --propagation private true 2>/dev/null; then
  unshare -r -m --propagation private bash -c "$hide && $build"
else
  echo "(no mount namespace here: GoogleTest stays in place)"
  bash -c "$build"
fi
! grep -qi gtest build/no-tests/CMakeCache.txt || fail "BUILD_TESTING=OFF looked for GoogleTest"
# Configured as a user or a distribution would, without the project's presets: a warning of a
# newer compiler must not stop that build.
! ninja -C build/no-tests -t commands | grep -e '-Werror' >/dev/null ||
  fail "a build without the project's presets makes warnings errors"
! ninja -C build/no-tests -t deps | grep -E '/(gtest|gmock)/' ||
  fail "BUILD_TESTING=OFF compiled a GoogleTest header"

echo "== cmake --install into a DESTDIR staging folder"
DESTDIR="$work/stage" cmake --install build/no-tests --prefix /usr/local >/dev/null
diff <(files_of "$work/stage") - <<'EOF' || fail "cmake --install put other files in place"
./usr/local/bin/kromt
./usr/local/share/doc/kromt/LICENSE
./usr/local/share/doc/kromt/README.md
./usr/local/share/doc/kromt/doc/show.png
./usr/local/share/man/man1/kromt.1
EOF
clean_sample built "$top/build/release/filter/kromt"
clean_sample staged "$work/stage/usr/local/bin/kromt"
cmp "$work/built/news.pcb" "$work/staged/news.pcb" || fail "the staged kromt cleans differently"

check_package build/release "$(dpkg --print-architecture)"
echo "== install and package: all checks passed"
