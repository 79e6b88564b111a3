#!/usr/bin/env bash
# Times `docs tree-report` on projects whose docs/ holds one chain of nested directories
# named "d", DEPTH levels deep with a Markdown file at each level, for each DEPTH given
# (1,500 levels stay within the system's 4,096-byte path limit). LINKS=1 gives each
# Markdown file one relative link to the file a level up ("[up](../note.md)");
# CALLGRIND=1 adds the instruction count of each run (valgrind --tool=callgrind).
#
# usage: [LINKS=1] [CALLGRIND=1] bench/docs-depth.sh [BUILD_DIR] [DEPTH...]
#        (default depths: 250 500 1000 1500)
set -euo pipefail
build=${1:-build}
shift || true
depths=("$@")
[ ${#depths[@]} -gt 0 ] || depths=(250 500 1000 1500)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/timing.sh"
for depth in "${depths[@]}"; do
  root="$work/d$depth"
  python3 - "$root" "$depth" "${LINKS:-0}" <<'PY'
import os, sys
root, depth, links = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
os.makedirs(os.path.join(root, "docs"))
fd = os.open(os.path.join(root, "docs"), os.O_RDONLY)
for i in range(depth):
    name = "d"
    os.mkdir(name, dir_fd=fd)
    nfd = os.open(name, os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = nfd
    with open(os.open("note.md", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "w") as f:
        f.write("# note %d\n" % i)
        if links:
            f.write("\n[up](../note.md)\n")
os.close(fd)
PY
  # Wall time, and user plus system time, which the machine's load changes less.
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$build/vorn" docs tree-report --root "$root" >/dev/null || true
  read -r wall user sys <"$work/time"
  printf '%5d levels: %s s wall, %s s user+system' "$depth" "$wall" "$(echo "$user + $sys" | bc)"
  if [ "${CALLGRIND:-0}" = 1 ]; then
    printf ', %s instructions' "$(instructions "$build/vorn" docs tree-report --root "$root")"
  fi
  printf '\n'
done
