# Timing helpers of the bench scripts (sourced: `. bench/timing.sh`): wall times of
# repeated runs, their median or best, and callgrind instruction counts, which a loaded
# machine does not move. Each run's output is discarded and its failure ignored: the
# scripts check what a command answers before they time it.

# median: the median of the numbers on standard input, one a line (of an even count, the
# upper of the two in the middle).
median() { sort -n | awk '{ a[NR] = $1 } END { if (NR) print a[int(NR / 2) + 1] }'; }

# wall_us [-i FILE] RUNS CMD...: the wall time of each of RUNS runs of CMD in microseconds,
# one a line; with -i each run reads FILE as its standard input.
wall_us() {
  local input=""
  if [ "$1" = -i ]; then input="$2"; shift 2; fi
  local n="$1" i s e
  shift
  for ((i = 0; i < n; i++)); do
    if [ -n "$input" ]; then
      s=${EPOCHREALTIME/./}; "$@" <"$input" >/dev/null 2>&1 || true; e=${EPOCHREALTIME/./}
    else
      s=${EPOCHREALTIME/./}; "$@" >/dev/null 2>&1 || true; e=${EPOCHREALTIME/./}
    fi
    echo $((e - s))
  done
}

# median_us [-i FILE] RUNS CMD...: the median wall time of RUNS runs, in microseconds.
median_us() { wall_us "$@" | median; }

# best_us [-i FILE] RUNS CMD...: the shortest wall time of RUNS runs, in microseconds.
best_us() { wall_us "$@" | awk 'NR == 1 || $1 < m { m = $1 } END { if (NR) print m }'; }

# instructions [--VALGRIND_OPTION...] CMD...: the instructions one run of CMD executes,
# counted by callgrind (options such as --toggle-collect=FUNCTION go to valgrind).
instructions() {
  local opts=()
  while [[ "$1" == --* ]]; do opts+=("$1"); shift; done
  { valgrind --tool=callgrind --callgrind-out-file=/dev/null "${opts[@]}" "$@" 2>&1 >/dev/null || true; } |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
