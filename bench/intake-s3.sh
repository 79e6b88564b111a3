#!/usr/bin/env bash
# The S3 intake store on a loopback moto server with 999 index lines and records: `get`
# and `list` beside one `curl` process making the same requests (signed alike) on one
# connection. Also checks that `vorn --version` and a local `intake list` load neither
# libcurl nor libpq. Uses VORN_TEST_S3_ENDPOINT when set, else starts the test servers.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="${VORN:-$here/build/vorn}"
runs="${RUNS:-100}"
work="$(mktemp -d)"
started=""
cleanup() {
  [ -n "$started" ] && stop_test_servers
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${VORN_TEST_S3_ENDPOINT:-}" ]; then
  # shellcheck source=scripts/test-servers
  . "$here/scripts/test-servers"
  start_test_servers
  started=1
fi
endpoint="$VORN_TEST_S3_ENDPOINT"
bucket="vorn-bench-$(python3 -c 'import secrets; print(secrets.token_hex(6))')"

# 999 records with their index and audit lines (bench/gen-intake), uploaded by boto3.
python3 "$here/bench/gen-intake" "$work/store" 999
python3 - "$endpoint" "$bucket" "$work/store" <<'PY'
import os, sys, boto3
endpoint, bucket, root = sys.argv[1:4]
s3 = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1", aws_access_key_id="test", aws_secret_access_key="test")
s3.create_bucket(Bucket=bucket)
for dirpath, _, files in os.walk(root):
    for name in files:
        path = os.path.join(dirpath, name)
        with open(path, "rb") as f:
            s3.put_object(Bucket=bucket, Key=os.path.relpath(path, root), Body=f.read())
s3.put_object(Bucket=bucket, Key="meta/intake-id-counter.json", Body=b'{"next":1000}')
PY

export HOME="$work/home" VORN_INTAKE_STORE=s3 VORN_INTAKE_S3_BUCKET="$bucket" AWS_REGION=us-east-1 \
  AWS_ACCESS_KEY_ID=test AWS_SECRET_ACCESS_KEY=test AWS_ENDPOINT_URL_S3="$endpoint" AWS_EC2_METADATA_DISABLED=true
mkdir -p "$HOME"
"$vorn" intake get --id INT-VORN-500 >/dev/null
"$vorn" intake list >/dev/null

# What the two commands send: get reads the index, the record and the audit log and
# writes the audit log back; list reads the index and the audit log and writes it back.
b="$endpoint/$bucket"
cp "$work/store/audit.jsonl" "$work/audit.jsonl"
sign=(--aws-sigv4 "aws:amz:us-east-1:s3" --user test:test -s -o /dev/null)
curl_get="curl ${sign[*]} $b/index.jsonl --next ${sign[*]} $b/records/2026/06/INT-VORN-500.json --next ${sign[*]} $b/audit.jsonl --next ${sign[*]} -T $work/audit.jsonl $b/audit.jsonl"
curl_list="curl ${sign[*]} $b/index.jsonl --next ${sign[*]} $b/audit.jsonl --next ${sign[*]} -T $work/audit.jsonl $b/audit.jsonl"
hyperfine -N --warmup 10 --runs "$runs" --export-json "$work/read.json" \
  "$vorn intake get --id INT-VORN-500" "$curl_get" "$vorn intake list" "$curl_list"

# Neither library is loaded by a command that does not need it.
mkdir -p "$work/local"
for cmd in "--version" "intake list"; do
  # shellcheck disable=SC2086
  loaded="$(env -i HOME="$work/local" LD_DEBUG=libs "$vorn" $cmd 2>&1 >/dev/null | grep -Eo 'lib(curl|pq)[^ ]*' | sort -u || true)"
  echo "vorn $cmd loads: ${loaded:-neither libcurl nor libpq}"
done

python3 - "$work/read.json" "$work" <<'PY'
import json, statistics, sys
res = json.load(open(sys.argv[1]))["results"]
print("| Command | Median | Min | Max |")
print("|---|---|---|---|")
med = {}
for r in res:
    t = [x * 1000 for x in r["times"]]
    med[r["command"]] = statistics.median(t)
    cmd = r["command"].replace(sys.argv[2], "…")
    if cmd.startswith("curl"):
        cmd = "curl (%d requests, one connection)" % (cmd.count("--next") + 1)
    print(f"| `{cmd}` | {statistics.median(t):.1f} ms | {min(t):.1f} ms | {max(t):.1f} ms |")
names = list(med)
print("get / curl: %.2f×, list / curl: %.2f×" % (med[names[0]] / med[names[1]], med[names[2]] / med[names[3]]))
PY
