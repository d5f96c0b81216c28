#!/usr/bin/env bash
# Checks the window session of scripts/run: a user without a runtime folder gets one (owned by
# the user, 0700); a session without a bus gets a bus of its own, which the window reaches and
# which stops with the window; a session with a bus keeps it and no second one is started.
# Needs root (runuser, /run/user) and dbus-daemon; exits 77 (skipped) where they are absent.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -ne 0 ] || ! command -v dbus-daemon >/dev/null || ! command -v dbus-send >/dev/null ||
   ! command -v runuser >/dev/null || ! id nobody >/dev/null 2>&1; then
  echo "skipped: needs root, runuser, dbus-daemon, dbus-send and the user nobody"
  exit 77
fi

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# shellcheck source=scripts/lib/window-session.sh
. scripts/lib/window-session.sh

user=nobody
runtime=/run/user/$(id -u "$user")
made_here=no
if [ ! -e "$runtime" ]; then made_here=yes; fi
cleanup() {
  window_session_end
  if [ -n "${own_bus:-}" ]; then kill "$own_bus" 2>/dev/null || true; fi
  if [ "$made_here" = yes ]; then rm -rf -- "$runtime"; fi
  if [ -n "${scratch:-}" ]; then rm -rf -- "$scratch"; fi
}
trap cleanup EXIT

scratch=$(mktemp -d)
# 1. No bus anywhere, no runtime folder (sudo keeps no bus address).
unset DBUS_SESSION_BUS_ADDRESS
window_session_start "$user" >"$scratch/said"
said=$(cat "$scratch/said")
if [ "$made_here" = yes ]; then
  check "says it made the runtime folder" grep -q "made the runtime folder $runtime" <<<"$said"
fi
check "the runtime folder is the user's, 0700" \
  test "$(stat -c '%U %a' "$runtime")" = "$user 700"
check "says the window runs with a bus of its own" \
  grep -q "runs with one of its own (dbus-daemon, pid" <<<"$said"
# shellcheck disable=SC2016  # expanded by the inner shell
check "the window's environment names the runtime folder and the bus" \
  bash -c '"$@" | grep -q "^XDG_RUNTIME_DIR=$0$" && "$@" | grep -q "^DBUS_SESSION_BUS_ADDRESS=unix:"' \
  "$runtime" "${window_as_user[@]}" "${window_env[@]}"
check "the window reaches the bus as its user" \
  "${window_as_user[@]}" "${window_env[@]}" dbus-send --session --print-reply \
  --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId
bus=$window_bus_pid
check "the bus belongs to the user" test "$(ps -o user= -p "$bus" | tr -d ' ')" = "$user"
window_session_end
gone=no
for _ in $(seq 1 100); do
  if ! kill -0 "$bus" 2>/dev/null; then gone=yes; break; fi
  sleep 0.05
done
check "the bus stops when the window closes" test "$gone" = yes

# 2. The session has a bus: the window gets it, and nothing else is started.
own=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
  --address="unix:dir=$scratch")
own_bus=$(sed -n 2p <<<"$own")
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$own")
XDG_RUNTIME_DIR=$scratch window_session_start root >"$scratch/said"
check "a session's own bus is kept, none is started" \
  test -z "$(grep "of its own" "$scratch/said" || true)"
# shellcheck disable=SC2016  # expanded by the inner shell
check "the window gets the session's bus" \
  bash -c '"$@" | grep -qxF "DBUS_SESSION_BUS_ADDRESS=$0"' "$DBUS_SESSION_BUS_ADDRESS" \
  "${window_env[@]}"
check "nothing to stop" test -z "$window_bus_pid"

[ "$failures" -eq 0 ]
