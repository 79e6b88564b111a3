#!/usr/bin/env bash
# The PostgreSQL intake store on loopback (scram, TCP) with 999 rows: `get` and `list`
# beside the server's own psql running the same SELECT, and a stored `submit`.
# Uses VORN_TEST_PG_URL when set, else starts the test servers for the run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="${VORN:-$here/build/vorn}"
psql="$(pg_config --bindir)/psql"  # the real binary, not Debian's wrapper script
runs="${RUNS:-100}"
work="$(mktemp -d)"
started=""
cleanup() {
  if [ -n "${admin:-}" ]; then
    "$psql" -X -q "$admin" -c "DROP DATABASE IF EXISTS vorn_bench_rows WITH (FORCE)" -c "DROP DATABASE IF EXISTS vorn_bench_submit WITH (FORCE)" >/dev/null 2>&1 || true
  fi
  [ -n "$started" ] && stop_test_servers
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${VORN_TEST_PG_URL:-}" ]; then
  # shellcheck source=scripts/test-servers
  . "$here/scripts/test-servers"
  start_test_servers
  started=1
fi
admin="$VORN_TEST_PG_URL"
base="${admin%/*}"
rows_url="$base/vorn_bench_rows"
submit_url="$base/vorn_bench_submit"
"$psql" -X -q "$admin" -c "DROP DATABASE IF EXISTS vorn_bench_rows WITH (FORCE)" -c "CREATE DATABASE vorn_bench_rows" \
  -c "DROP DATABASE IF EXISTS vorn_bench_submit WITH (FORCE)" -c "CREATE DATABASE vorn_bench_submit" >/dev/null

cat >"$work/payload.json" <<'JSON'
{"schemaVersion":1,"intakeKind":"suggestion","summary":"bench","context":"c","suggestion":{"generalizableMethod":"m"}}
JSON
export HOME="$work/home" VORN_INTAKE_STORE=postgres
mkdir -p "$HOME"
# One real submission, then 998 copies of its row under the following ids.
VORN_INTAKE_DATABASE_URL="$rows_url" "$vorn" intake submit --payload "$work/payload.json" >/dev/null
"$psql" -X -q "$rows_url" >/dev/null <<'SQL'
INSERT INTO intake_records
SELECT 'INT-VORN-' || lpad(g::text, 3, '0'), submitted_at + g * interval '1 ms', status, intake_kind, project_id, summary,
       replace(record_path, 'INT-VORN-001', 'INT-VORN-' || lpad(g::text, 3, '0')),
       jsonb_set(payload, '{intakeId}', to_jsonb('INT-VORN-' || lpad(g::text, 3, '0')))
FROM intake_records, generate_series(2, 999) g WHERE id = 'INT-VORN-001';
SELECT setval('intake_id_seq', 999);
SQL
VORN_INTAKE_DATABASE_URL="$submit_url" "$vorn" intake list >/dev/null  # set-up of the submit database

get_sql="SELECT payload FROM intake_records WHERE id = 'INT-VORN-500'"
list_sql="SELECT id, submitted_at, status, intake_kind, project_id, summary, record_path FROM intake_records WHERE 1=1 AND status != 'closed' ORDER BY submitted_at DESC"
export VORN_INTAKE_DATABASE_URL="$rows_url"
# The psql lines are named, so that hyperfine's own output does not show the password.
hyperfine -N --warmup 10 --runs "$runs" --export-json "$work/read.json" \
  -n "vorn intake get --id INT-VORN-500" -n "psql -X -A -t -q URL -c \"$get_sql\"" \
  -n "vorn intake list" -n "psql -X -A -t -q URL -c \"$list_sql\"" \
  "$vorn intake get --id INT-VORN-500" \
  "$psql -X -A -t -q $rows_url -c \"$get_sql\"" \
  "$vorn intake list" \
  "$psql -X -A -t -q $rows_url -c \"$list_sql\""
export VORN_INTAKE_DATABASE_URL="$submit_url"
hyperfine -N --warmup 3 --runs "$(( runs < 300 ? runs : 300 ))" --export-json "$work/submit.json" \
  "$vorn intake submit --payload $work/payload.json"
# Medians, with the password left out of the command lines.
python3 - "$work/read.json" "$work/submit.json" "$VORN_TEST_PG_URL" <<'PY'
import json, statistics, sys
secret = sys.argv[3].split("@")[0].rsplit(":", 1)[-1]
print("| Command | Median | Min | Max |")
print("|---|---|---|---|")
for path in sys.argv[1:3]:
    for r in json.load(open(path))["results"]:
        t = [x * 1000 for x in r["times"]]
        cmd = r["command"].replace(secret, "****")
        print(f"| `{cmd}` | {statistics.median(t):.1f} ms | {min(t):.1f} ms | {max(t):.1f} ms |")
PY
