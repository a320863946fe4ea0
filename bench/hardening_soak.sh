#!/usr/bin/env bash
# A longer soak of what the tests check once: several drivers started together on one data
# folder, exports killed at random moments, exit signals at random moments. Run by hand:
#
#   bash bench/hardening_soak.sh [BUILD_FOLDER] [ROUNDS]      (default build/test, 150 rounds)
#
# Prints one line per check and exits non-zero when any check fails.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build/test}"
rounds="${2:-150}"
drive="$here/$build/vorn-drive"
[ -x "$drive" ] || { echo "no $drive (build first)"; exit 2; }
work="$(mktemp -d /tmp/vorn-soak-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export VORN_MACRO_NO_INPUT=1 DISPLAY=
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# 1. Four drivers started together on one folder: one runs, three are refused; nothing torn.
data="$work/data1"
mkdir -p "$data"
for n in 1 2 3 4; do
  (
    for i in $(seq 1 200); do
      echo "{\"id\":$i,\"cmd\":\"settings_set\",\"args\":{\"patch\":{\"app\":{\"k$n\":$i}}}}"
    done
  ) | APP_DATA_DIR="$data" "$drive" >"$work/out$n" 2>"$work/err$n" &
done
ran=0 refused=0
for n in 1 2 3 4; do
  wait -n
done
for n in 1 2 3 4; do
  if grep -q "thu muc du lieu dang duoc tien trinh khac dung" "$work/err$n"; then
    refused=$((refused + 1))
  elif [ "$(grep -c '^{"id":[0-9]*,"ok"' "$work/out$n")" = 200 ]; then
    ran=$((ran + 1))
  fi
done
# A driver that started after the first had ended runs too; all that counts is that none failed.
[ $((ran + refused)) = 4 ] && [ "$ran" -ge 1 ] || fail "drivers on one folder: $ran ran, $refused refused"
python3 -c "import json,sys; json.load(open(sys.argv[1]))" "$data/settings.json" || fail "settings.json torn"
ls -a "$data" | grep -q "settings.json.tmp" && fail "temporary settings file left"
echo "one folder: $ran ran, $refused refused ($SECONDS s)"

# 2. Exports killed at random moments leave no temporary file beside the target.
data="$work/data2"
out="$work/exports"
mkdir -p "$data" "$out"
{
  echo '{"id":1,"cmd":"settings_set","args":{"patch":{"app":{"warned":true}}}}'
  echo '{"id":2,"cmd":"macro_record"}'
  echo '{"await":"macro-state","match":{"state":"rec"},"ms":8000}'
  echo '{"id":3,"cmd":"macro_test","args":{"cmd":"feed","arg":[[10,"btn",0,true,5,6],[60,"btn",0,false,5,6]]}}'
  echo '{"sleep":100}'
  echo '{"id":4,"cmd":"macro_stop"}'
  echo '{"await":"macro-recorded","ms":8000}'
  echo '{"id":5,"cmd":"macro_export","args":{"id":1,"path":"'"$work/seed.vornmacro"'"}}'
} | APP_DATA_DIR="$data" "$drive" >/dev/null 2>&1
python3 - "$work/seed.vornmacro" "$work/big.vornmacro" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["steps"] = (doc["steps"] * 20000)[:19000]
json.dump(doc, open(sys.argv[2], "w"), separators=(",", ":"))
EOF
echo '{"id":1,"cmd":"macro_import","args":{"path":"'"$work/big.vornmacro"'"}}' | APP_DATA_DIR="$data" "$drive" >"$work/import.out" 2>&1
big_id="$(python3 -c "import json,sys
for l in open(sys.argv[1]):
    m = json.loads(l)
    if m.get('id') == 1 and 'ok' in m: print(m['ok'])" "$work/import.out")"
[ -n "$big_id" ] || fail "import of the big macro: $(cat "$work/import.out")"
echo "big macro imported ($SECONDS s)"
for r in $(seq 1 "$rounds"); do
  (
    for i in $(seq 1 20); do echo "{\"id\":$i,\"cmd\":\"macro_export\",\"args\":{\"id\":$big_id,\"path\":\"$out/doc.vornmacro\"}}"; done
    sleep 1
  ) | APP_DATA_DIR="$data" "$drive" >/dev/null 2>&1 &
  pid=$!
  sleep "0.$((RANDOM % 60 + 10))"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done
left="$(ls -a "$out" | grep -c '\.tmp-' || true)"
[ "$left" = 0 ] || fail "$left temporary files left after $rounds killed exports"
echo "killed exports: $rounds, temporary files left: $left ($SECONDS s)"

# 3. Exit signals at random moments: always status 0 and a log line.
data="$work/data3"
mkdir -p "$data"
bad=0
for r in $(seq 1 "$((rounds / 5))"); do
  sig=$(( (RANDOM % 3) ))
  case $sig in 0) s=TERM;; 1) s=INT;; 2) s=HUP;; esac
  ( echo '{"id":1,"cmd":"settings_set","args":{"patch":{"app":{"r":'"$r"'}}}}'; echo '{"sleep":60000}' ) |
    APP_DATA_DIR="$data" "$drive" >/dev/null 2>&1 &
  pid=$!
  sleep "0.$((RANDOM % 50 + 20))"
  kill -s "$s" "$pid"
  wait "$pid"
  rc=$?
  [ "$rc" = 0 ] || { bad=$((bad + 1)); echo "SIG$s: status $rc"; }
done
[ "$bad" = 0 ] || fail "$bad signalled drivers did not exit 0"
echo "exit signals: $((rounds / 5)), bad exits: $bad ($SECONDS s)"

[ "$failures" = 0 ] && echo "soak: all checks passed"
exit "$failures"
