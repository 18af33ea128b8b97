#!/usr/bin/env bash
# Smoke check of the real ZUNTA.exe under Wine: start it in a private prefix, fetch
# /api/system/info from Linux, see the sign-in page and sign in with the build's initial
# password ($ZUNTA_INITIAL_ADMIN_PASSWORD, default the build's default), check a second copy
# ends at once, stop it, look at its data root.
# Usage: tests/app/wine_smoke.sh [path/to/ZUNTA.exe]
# Port 61777 is shared with the other Wine runs of this project, so the whole check holds
# /tmp/zunta-port-61777.lock. Every wait is bounded.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exe="$(realpath "${1:-$root/build/h3-win/zuntaapp/ZUNTA.exe}")"
[[ -f "$exe" ]] || { echo "wine_smoke: $exe is missing; build the Windows application first" >&2; exit 1; }

export WINEPREFIX="${ZUNTA_SMOKE_PREFIX:-/tmp/zunta-app-smoke-prefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
display=":${ZUNTA_SMOKE_DISPLAY:-93}"
url="http://127.0.0.1:61777/api/system/info"

xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

if ! xdpyinfo -display "$display" >/dev/null 2>&1; then
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
fi
export DISPLAY="$display"

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  for attempt in 1 2 3; do
    timeout 180 wineboot --init >/dev/null 2>&1 && timeout 60 wineserver -w && break
    echo "wine_smoke: prefix set-up attempt $attempt failed" >&2
    wineserver -k >/dev/null 2>&1 || true
  done
fi

data_root="$WINEPREFIX/drive_c/ProgramData/ZUNTA"
exec 9>/tmp/zunta-port-61777.lock
timeout 600 flock 9

if curl -s -m 1 "$url" >/dev/null 2>&1; then
  echo "wine_smoke: port 61777 already answers; something else is running there" >&2
  exit 1
fi

start_ns=$(date +%s%N)
wine "$exe" >/dev/null 2>&1 &
answer=""
for _ in $(seq 300); do
  answer="$(curl -s -m 1 "$url" || true)"
  [[ -n "$answer" ]] && break
  sleep 0.1
done
ready_ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
[[ -n "$answer" ]] || { echo "wine_smoke: no answer within 30 s" >&2; exit 1; }
echo "answer after ${ready_ms} ms: $answer"
python3 - "$answer" <<'PY'
import json, sys
info = json.loads(sys.argv[1])
assert info["version"] == "5.10.3", info
assert info["ok"] is True and info["mobile_ready"] is True, info
assert info["data_root"] == "C:\\ProgramData\\ZUNTA", info
assert info["db_path"] == "C:\\ProgramData\\ZUNTA\\Data\\zunta.db", info
PY

status="$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: attacker.example:61777' "$url")"
[[ "$status" == "403" ]] || { echo "wine_smoke: a foreign Host got $status" >&2; exit 1; }

# The page opens on the sign-in page; the build's initial password signs in, to be changed.
site="http://127.0.0.1:61777"
[[ "$(curl -s -m 5 -o /dev/null -w '%{http_code} %{redirect_url}' "$site/")" == "303 $site/login.html" ]] ||
  { echo "wine_smoke: / does not lead to the sign-in page" >&2; exit 1; }
curl -s -m 5 "$site/login.html" | grep -q 'id="sign-in-form"' || { echo "wine_smoke: no sign-in page" >&2; exit 1; }
[[ "$(curl -s -m 5 -o /dev/null -w '%{http_code}' "$site/api/terminals")" == "401" ]] ||
  { echo "wine_smoke: the API answered without a session" >&2; exit 1; }
password="${ZUNTA_INITIAL_ADMIN_PASSWORD:-Zunta@510}"
signed_in="$(curl -s -m 60 -i -H 'Content-Type: application/json' -H "Origin: $site" \
  --data "{\"user_name\":\"admin\",\"password\":\"$password\"}" "$site/api/auth/login" | tr -d '\r')"
grep -q '^HTTP/1.1 200' <<<"$signed_in" || { echo "wine_smoke: the initial password does not sign in: $signed_in" >&2; exit 1; }
grep -q '^Set-Cookie: zunta_session=[0-9a-f]\{64\}; Path=/; HttpOnly; SameSite=Strict' <<<"$signed_in" ||
  { echo "wine_smoke: no session cookie: $signed_in" >&2; exit 1; }
grep -q '"must_change_password":true' <<<"$signed_in" || { echo "wine_smoke: no forced change: $signed_in" >&2; exit 1; }
echo "signed in with the initial password; a new one must be chosen"

# A second copy finds the port answering and ends by itself.
timeout 30 wine "$exe" || { echo "wine_smoke: the second copy did not end by itself" >&2; exit 1; }
curl -s -m 2 "$url" >/dev/null || { echo "wine_smoke: the first copy stopped answering" >&2; exit 1; }

wineserver -k
for _ in $(seq 50); do curl -s -m 1 "$url" >/dev/null 2>&1 || break; sleep 0.1; done

for folder in Data Logs Backups Config Attachments Adapters; do
  [[ -d "$data_root/$folder" ]] || { echo "wine_smoke: $folder is missing" >&2; exit 1; }
done
[[ -s "$data_root/Data/zunta.db" ]] || { echo "wine_smoke: the database is missing" >&2; exit 1; }
echo "log:"; cat "$data_root/Logs/zunta.log"
echo "wine_smoke: passed"
