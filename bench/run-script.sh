#!/usr/bin/env bash
# What scripts/vorn adds to the binary it runs when the build is up to date: the mean of
# `scripts/vorn --version` beside that of `build/vorn --version`, in one hyperfine run
# (goal: within 30 ms), and the freshness check alone (the `find -newer` over what the
# binary is built from). With BEFORE=REV, the script of that revision joins the run, from a
# shadow checkout that links everything else to this one. Installs hyperfine when it is
# missing.
#
# usage: bench/run-script.sh [RUNS]       (VORN_BUILD_DIR as for scripts/vorn)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VORN_BUILD_DIR:-$here/build}"
runs="${1:-100}"
if ! command -v hyperfine >/dev/null; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq hyperfine >&2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Up to date first, so that every timed run finds nothing to build.
VORN_BUILD_DIR="$build" "$here/scripts/vorn" --version >/dev/null
stamp="$build/.scripts-vorn-built"
cmds=("$build/vorn --version" "$here/scripts/vorn --version"
      "find $here/src $here/assets $here/cmake $here/CMakeLists.txt $here/bench/CMakeLists.txt $here/scripts/vorn $here/scripts/build $here/scripts/deps -newer $stamp -print -quit")
if [ -n "${BEFORE:-}" ]; then
  shadow="$work/shadow"
  mkdir -p "$shadow/scripts"
  for f in "$here"/* "$here"/.[!.]*; do
    [ -e "$f" ] && [ "$(basename "$f")" != scripts ] && ln -s "$f" "$shadow/$(basename "$f")"
  done
  for f in "$here"/scripts/*; do [ "$(basename "$f")" != vorn ] && ln -s "$f" "$shadow/scripts/"; done
  git -C "$here" show "$BEFORE:scripts/vorn" >"$shadow/scripts/vorn"
  chmod +x "$shadow/scripts/vorn"
  cmds+=("$shadow/scripts/vorn --version")
fi
echo "uptime: $(uptime)"
echo "src/ and assets/: $(find "$here/src" "$here/assets" | wc -l) files and folders"
VORN_BUILD_DIR="$build" hyperfine -N --warmup 5 --runs "$runs" --export-markdown "$work/table.md" "${cmds[@]}" >&2
cat "$work/table.md"
