#!/usr/bin/env bash
# Shows the broker doing its job end to end, in a private sandbox:
#
#   the supervisor holds the service socket and starts the broker on the first connection;
#   a client hand-shakes; an echo request makes the broker launch the demo Ferne.app, whose agent
#   host connects and streams updates back; a turn streams chain-of-thought updates and a final
#   response; a client that disconnects mid-stream makes the host receive a cancel request.
#
# usage: Tools/demo.sh [BUILD_DIR]   (default build/demo; ./dev run builds it first)
# Exit status 0 when every step did what it should.
set -euo pipefail

build=$(cd "${1:-build/demo}" && pwd)
service=com.veltra.ferne.agent-xpc
app=$build/Ferne.app
broker=$app/Contents/Helpers/vesk-xpc-helper
supervisor_bin=$build/Tools/xpc-supervisor/xpc-supervisor
client_bin=$build/Tools/vesk-client/vesk-client
sign_bin=$build/Tools/sign/ferne-sign

for f in "$broker" "$app/Contents/MacOS/Ferne" "$supervisor_bin" "$client_bin" "$sign_bin"; do
  [[ -x $f ]] || { echo "demo: $f is missing; build first (./dev run)" >&2; exit 1; }
done

# Peers are checked against the root of the CA that signed the build; find it before the sandbox
# replaces XDG_DATA_HOME.
if [[ -z ${FERNE_CODESIGN_ROOT_CERT:-} ]]; then
  ca_dir=$(sed -n 's/^FERNE_DEV_CA_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  FERNE_CODESIGN_ROOT_CERT=$("$sign_bin" root ${ca_dir:+--ca-dir "$ca_dir"})
  export FERNE_CODESIGN_ROOT_CERT
fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/ferne-demo-XXXXXX")
supervisor_pid=""
cleanup() {
  local status=$?
  if [[ -n $supervisor_pid ]]; then
    kill "$supervisor_pid" 2>/dev/null || true
    wait "$supervisor_pid" 2>/dev/null || true
  fi
  # The host is started by the broker in a session of its own and leaves when the broker's
  # session ends; make sure of it.
  local host_pid
  host_pid=$(sed -n 's/.*connected to .* (pid \([0-9]*\)).*/\1/p' "$sandbox/host.log" 2>/dev/null | tail -n 1)
  if [[ -n $host_pid ]]; then
    for _ in $(seq 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$sandbox"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export XDG_RUNTIME_DIR=$sandbox/run XDG_DATA_HOME=$sandbox/data XDG_STATE_HOME=$sandbox/state
export XDG_CONFIG_HOME=$sandbox/config XDG_DATA_DIRS=$sandbox/no-system-data
# No session bus, so no Secret Service: the demo neither reads nor writes the user's real keychain,
# and what the broker logs without one is the same on every machine (listed as expected below).
export DBUS_SESSION_BUS_ADDRESS=unix:path=$sandbox/no-session-bus
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
# The demo host, once the broker launches it, narrates into this file (its standard streams are
# /dev/null) and spaces its updates so that they visibly stream.
export VESK_DEMO_HOST_LOG=$sandbox/host.log VESK_DEMO_HOST_DELAY_MS=150
: >"$VESK_DEMO_HOST_LOG"

cat >"$XDG_DATA_HOME/applications/com.veltra.ferne.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Ferne
Exec=$app/Contents/MacOS/Ferne
X-Ferne-Bundle-Identifier=com.veltra.ferne
X-Ferne-Bundle-Path=$app
EOF

# Headings are bold on a terminal only: a log file or a pipe gets plain text.
if [[ -t 1 ]]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
say() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
note() { printf '   %s\n' "$*"; }
fail() { printf '\nFAILED: %s\n' "$*" >&2; exit 1; }
client() { "$client_bin" --timeout 15 "$@"; }
show() { sed 's/^/   < /' "$1"; }
children_of() {
  local pid=$1 stat
  for stat in /proc/[0-9]*/stat; do
    [[ $(awk '{print $4}' "$stat" 2>/dev/null) == "$pid" ]] && basename "$(dirname "$stat")"
  done
  return 0
}
wait_for() { # wait_for SECONDS COMMAND...: until the command succeeds
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

say "Sandbox $sandbox"
note "registered $app as com.veltra.ferne"
"$supervisor_bin" --service "$service" -- "$broker" >"$sandbox/supervisor.log" 2>&1 &
supervisor_pid=$!
wait_for 5 test -S "$XDG_RUNTIME_DIR/$service" || fail "the supervisor did not bind $service"
note "supervisor (pid $supervisor_pid) holds $XDG_RUNTIME_DIR/$service; no broker runs yet: [$(children_of "$supervisor_pid")]"

say "1. Handshake (protocol version 1)"
client --handshake-version 1 >"$sandbox/out" 2>"$sandbox/err" || fail "handshake: $(cat "$sandbox/err")"
show "$sandbox/out"
grep -q '"success"' "$sandbox/out" || fail "the broker did not answer success"
note "the broker was started on demand: pid $(children_of "$supervisor_pid")"

say "2. Echo: the broker queues it, launches Ferne.app, and relays once the host connects"
client --quiet --echo "Hello from the demo" --count 3 >"$sandbox/out" 2>"$sandbox/err" || fail "echo: $(cat "$sandbox/err")"
show "$sandbox/out"
[[ $(grep -c '"update"' "$sandbox/out") == 3 ]] || fail "expected three echo updates"
grep -q '"finished"' "$sandbox/out" || fail "no finished response"
grep -q 'connected to' "$VESK_DEMO_HOST_LOG" || fail "the demo host never connected"
note "the broker launched Ferne.app; its host: $(grep -m1 'connected to' "$VESK_DEMO_HOST_LOG" | sed 's/^\[vesk-demo-host\] //')"

say "3. Start a turn: chain-of-thought updates, then the final response"
client --quiet >"$sandbox/out" 2>"$sandbox/err" <<'EOF' || fail "turn: $(cat "$sandbox/err")"
{"content": {"startTurn": {"_0": {"accountID": "demo-account", "prompt": "Plan a weekend in Lisbon",
  "filePaths": ["/tmp/itinerary.md"], "loginState": "loggedIn", "version": 1}}}}
EOF
show "$sandbox/out"
grep -q '"cotMessage"' "$sandbox/out" || fail "no chain-of-thought update"
grep -q '"finalResponse"' "$sandbox/out" || fail "no final response"

say "4. Cancellation: a client leaves after the first update of a long stream"
client --echo "a long stream" --count 50 --disconnect-after-first-update >"$sandbox/out" 2>"$sandbox/err" ||
  fail "cancellation: $(cat "$sandbox/err")"
show "$sandbox/out"
request_id=$(grep -o '"id":"[0-9A-F-]*"' "$sandbox/out" | head -n 1 | cut -d'"' -f4)
[[ -n $request_id ]] || fail "no update before the disconnect"
wait_for 5 grep -q "cancel request for $request_id" "$VESK_DEMO_HOST_LOG" ||
  fail "the host got no cancel request for $request_id"
note "host: $(grep -m1 "cancel request for $request_id" "$VESK_DEMO_HOST_LOG" | sed 's/^\[vesk-demo-host\] //')"

say "What the demo host saw"
sed 's/^/   /' "$VESK_DEMO_HOST_LOG"
spool=$XDG_STATE_HOME/ferne/spool/remote-log.jsonl
# Lines the sandbox makes the broker log, each with why it is expected: (text in the line, why).
expected=(
  'Unable to determine application'
  "the broker's bundle identifier names no application the crash reporter knows, so it takes the default crash settings"
  'Failed to start Statsig SDK'
  'the sandbox sets no flag-service URL (FERNE_FLAG_SERVICE_URL), so every flag keeps its default'
  'Error while reading device id'
  'the sandbox has no Secret Service, so the shared device id cannot be read from the keychain'
  'Failed to save device id'
  'nor saved there: the broker uses the new device id for this run only'
)
if [[ -s $spool ]]; then
  say "What the broker logged (relayed responses counted, not listed)"
  while IFS= read -r line; do
    note "$line"
    for ((i = 0; i < ${#expected[@]}; i += 2)); do
      if [[ $line == *"${expected[i]}"* ]]; then
        note "  ^ expected in the sandbox: ${expected[i + 1]}"
        break
      fi
    done
  done < <(sed -n 's/.*"message":"\([^"]*\)".*/\1/p' "$spool" | grep -v 'VeskXPC response type=')
  note "... and $(grep -c 'Sending VeskXPC response type=' "$spool") responses relayed to their requesters"
fi

say "Done: every step behaved"
