#!/usr/bin/env bash
# scripts/vorn runs the binary at once when nothing it is built from changed, and builds
# first when something did. The script runs from a copy of the checkout's layout whose
# build script is a stub: it counts its runs, writes a binary that echoes its arguments
# and prints one build step (or, with `quiet-build` present, only the check of the
# globs). Inputs are dated in the past, and a change is dated in the future, so that no
# case depends on how fine the file system's clock is.
#
# usage: vorn_rebuild_test.sh CHECKOUT
set -euo pipefail
# The copy builds into its own build folder: one named by the caller's environment (the
# suite's own) would be overwritten by the stub's binary.
unset VORN_BUILD_DIR
checkout="$(cd "$1" && pwd)"
fake="$(mktemp -d)"
trap 'rm -rf "$fake"' EXIT
mkdir -p "$fake"/{scripts,src/core,assets,cmake,bench,tests}
cp "$checkout/scripts/vorn" "$fake/scripts/vorn"
cat >"$fake/scripts/build" <<'STUB'
#!/usr/bin/env bash
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VORN_BUILD_DIR:-$here/build}"
echo run >>"$here/builds"
[ -e "$here/failing-build" ] && { echo "compile error in src/core/a.cpp"; exit 1; }
mkdir -p "$build"
touch "$build/build.ninja"
printf '#!/bin/sh\necho "vorn $*"\n' >"$build/vorn"
chmod +x "$build/vorn"
echo "[0/2] Re-checking globbed directories..."
[ -e "$here/quiet-build" ] || echo "[1/1] Linking CXX executable vorn"
STUB
chmod +x "$fake/scripts/build"
printf '#!/bin/sh\n' >"$fake/scripts/deps"
for f in src/core/a.cpp src/core/b.cpp assets/skill.md cmake/pch.hpp CMakeLists.txt bench/CMakeLists.txt tests/t.cpp; do
  echo x >"$fake/$f"
done

past() { find "$fake" -path "$fake/build" -prune -o -exec touch -h -d '2020-01-01 00:00:00' {} +; }
future() { touch -h -d "@$(($(date +%s) + 3600))" "$@"; }
builds() { [ -f "$fake/builds" ] && wc -l <"$fake/builds" || echo 0; }

failures=0
# check NAME EXPECT_BUILD EXPECT_STATUS EXPECT_ERR: one run of `scripts/vorn --version`.
check() {
  local name="$1" want_build="$2" want_status="$3" want_err="$4" before status=0 out err
  before="$(builds)"
  out="$("$fake/scripts/vorn" --version 2>"$fake/err")" || status=$?
  err="$(cat "$fake/err")"
  local built=no
  [ "$(builds)" -gt "$before" ] && built=yes
  if [ "$built" != "$want_build" ] || [ "$status" != "$want_status" ] || [ "$err" != "$want_err" ] ||
     { [ "$status" = 0 ] && [ "$out" != "vorn --version" ]; }; then
    echo "FAIL $name: built $built (want $want_build), status $status (want $want_status)," \
         "stdout '$out', stderr '$err' (want '$want_err')"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
built_line="scripts/vorn: built $fake/build/vorn"

past
check "no build folder" yes 0 "$built_line"
past
check "nothing changed" no 0 ""
future "$fake/src/core/a.cpp"
check "a source changed" yes 0 "$built_line"
past
check "and then nothing" no 0 ""
echo x >"$fake/src/core/c.cpp"
future "$fake/src/core/c.cpp" "$fake/src/core"
check "a source added" yes 0 "$built_line"
past
rm "$fake/src/core/b.cpp"
future "$fake/src/core"
check "a source removed" yes 0 "$built_line"
for f in assets/skill.md cmake/pch.hpp CMakeLists.txt bench/CMakeLists.txt scripts/deps scripts/build scripts/vorn; do
  past
  future "$fake/$f"
  check "$f changed" yes 0 "$built_line"
done
past
future "$fake/tests/t.cpp"
check "a test changed" no 0 ""
past
rm "$fake/build/build.ninja"
check "the configuration missing" yes 0 "$built_line"
past
rm "$fake/build/vorn"
check "the binary missing" yes 0 "$built_line"
past
touch "$fake/quiet-build"
rm "$fake/build/build.ninja"
check "a build with nothing to do" yes 0 ""
rm "$fake/quiet-build"
past
touch "$fake/failing-build"
future "$fake/src/core/a.cpp"
check "a failing build" yes 1 "compile error in src/core/a.cpp"
rm "$fake/failing-build"
check "the change after the failure" yes 0 "$built_line"
past
check "nothing changed at the end" no 0 ""

[ "$failures" = 0 ] || { echo "$failures case(s) failed"; exit 1; }
