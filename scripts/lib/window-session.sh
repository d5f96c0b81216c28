# shellcheck shell=bash
# The session the window runs in, for scripts/run (sourced, not run): the user it runs as, its
# runtime folder and its D-Bus session bus. Qt, D-Bus, desktop notifications and the secret
# store all need the two; a user reached through sudo, or a machine without a desktop session,
# may have neither.
#   window_session_start USER   sets window_as_user (the command prefix that becomes USER, empty
#                               for root), window_env (the env command with the window's
#                               environment) and window_bus_pid (the bus this run started, or
#                               empty); says what it made or started.
#   window_session_end          stops the bus this run started.

window_bus_pid=""
# shellcheck disable=SC2034  # the caller reads these
window_env=()
# shellcheck disable=SC2034
window_as_user=()

window_session_start() {
  local user=$1
  local user_id user_group user_home runtime_dir bus_address bus_info
  user_id=$(id -u "$user")
  user_group=$(id -g "$user")
  user_home=$(getent passwd "$user" | cut -d: -f6)

  # The user's own runtime folder, made as the login manager makes it where there is none
  # (owned by the user, mode 0700). Root keeps the one it was given.
  runtime_dir=${XDG_RUNTIME_DIR:-}
  if [ "$user" != root ] || [ -z "$runtime_dir" ]; then
    runtime_dir=/run/user/$user_id
  fi
  if [ ! -d "$runtime_dir" ]; then
    install -d -m 0700 -o "$user_id" -g "$user_group" "$runtime_dir"
    echo "Velk: made the runtime folder $runtime_dir for $user."
  fi

  # The session's bus when it has one: the address given (not for another user: sudo keeps
  # none, and another user's bus is not theirs), else the bus socket in the runtime folder.
  bus_address=""
  if [ "$user" = "$(id -un)" ]; then
    bus_address=${DBUS_SESSION_BUS_ADDRESS:-}
  fi
  if [ -z "$bus_address" ] && [ -S "$runtime_dir/bus" ]; then
    bus_address="unix:path=$runtime_dir/bus"
  fi
  # The prefix that becomes the user, for the bus started here as for the window.
  window_as_user=()
  if [ "$user" != root ]; then
    # shellcheck disable=SC2034  # the caller reads it
    window_as_user=(runuser -u "$user" --)
  fi

  # None: a bus of this run, the user's, in the runtime folder; it ends with the window.
  if [ -z "$bus_address" ]; then
    if bus_info=$("${window_as_user[@]}" env XDG_RUNTIME_DIR="$runtime_dir" HOME="$user_home" \
        dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
        --address="unix:dir=$runtime_dir"); then
      bus_address=$(sed -n 1p <<<"$bus_info")
      window_bus_pid=$(sed -n 2p <<<"$bus_info")
    fi
    if [ -z "$bus_address" ] || [ -z "$window_bus_pid" ]; then
      echo "Velk: could not start a D-Bus session bus; the window runs without one" \
           "(no desktop notifications, no secret store)." >&2
      bus_address=""
      window_bus_pid=""
    else
      echo "Velk: no D-Bus session bus found; the window runs with one of its own" \
           "(dbus-daemon, pid $window_bus_pid), which stops when the window closes."
    fi
  fi

  window_env=(env HOME="$user_home" USER="$user" XDG_RUNTIME_DIR="$runtime_dir")
  [ -n "$bus_address" ] && window_env+=(DBUS_SESSION_BUS_ADDRESS="$bus_address")
  [ -n "${DISPLAY:-}" ] && window_env+=(DISPLAY="$DISPLAY")
  [ -n "${XAUTHORITY:-}" ] && window_env+=(XAUTHORITY="$XAUTHORITY")
  [ -n "${WAYLAND_DISPLAY:-}" ] && window_env+=(WAYLAND_DISPLAY="$WAYLAND_DISPLAY")
  return 0
}

window_session_end() {
  if [ -n "$window_bus_pid" ]; then
    kill -TERM "$window_bus_pid" 2>/dev/null || true
    window_bus_pid=""
  fi
}
