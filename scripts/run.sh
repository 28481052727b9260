#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the operator program
# with the simulated device: on the first run it creates the installation
# (administrator "velum", its password printed once), starts devsim on
# 127.0.0.1:34567 (or HALVEX_DEVICE_PORT) with live video and the
# installation's device account, runs Halvex3 in the foreground and stops devsim when Halvex3 has ended
# (after an exit 773, once the restarted instance has ended too).
# Until the program exists, says what there is.
#
#   scripts/run.sh [program arguments]
#   scripts/run.sh --start PROGRAM_DIR ROOT [program arguments]
#       only the installation and start steps, on the program folder
#       PROGRAM_DIR whose "../User" is ROOT/User (no setup, no build).
#       devsim is taken from PROGRAM_DIR unless HALVEX_DEVSIM names it.
#   HALVEX_DEVSIM_CONTROL=PORT also opens devsim's loopback control port.
#   HALVEX_DEVICE_PORT=PORT puts the simulated device on that port instead of
#       34567; a new installation lists it there (scripts/install.py reads the
#       same variable), an existing one must already list it there.
set -euo pipefail

DEVICE_HOST=127.0.0.1
DEVICE_PORT=${HALVEX_DEVICE_PORT:-34567}
if [[ ! $DEVICE_PORT =~ ^[0-9]{1,5}$ ]] || ((10#$DEVICE_PORT < 1 || 10#$DEVICE_PORT > 65535)); then
  echo "run: HALVEX_DEVICE_PORT must be a port number from 1 to 65535, not '$DEVICE_PORT'" >&2
  exit 2
fi
DEVICE_PORT=$((10#$DEVICE_PORT))
export HALVEX_DEVICE_PORT=$DEVICE_PORT
SCRIPTS="$(cd "$(dirname "$0")" && pwd)"

# The restarted instance after an exit 773: the program started again with
# the single argument "-Auto". Found by its program path and that argument.
restarted_instance_running() {
  local prog="$1" d a found
  local -a args
  for d in /proc/[0-9]*; do
    # Shell built-ins only: this runs over every process twice a second.
    { mapfile -d '' -t args <"$d/cmdline"; } 2>/dev/null || continue
    ((${#args[@]} > 0)) || continue
    found=0
    [[ "$d/exe" -ef "$prog" ]] 2>/dev/null && found=1
    for a in "${args[@]}"; do
      [[ "$a" == "$prog" ]] && found=1
    done
    ((found)) || continue
    for a in "${args[@]:1}"; do
      [[ "$a" == "-Auto" ]] && return 0
    done
  done
  return 1
}

start_step() {
  local program_dir root
  program_dir="$(cd "$1" && pwd -P)"
  root="$(cd "$2" && pwd -P)"
  shift 2
  local program="$program_dir/Halvex3"
  local devsim="${HALVEX_DEVSIM:-$program_dir/devsim}"
  if [[ ! -x "$devsim" ]]; then
    echo "run: the simulated device $devsim is not built" >&2
    return 1
  fi

  python3 "$SCRIPTS/install.py" "$program_dir" "$root"
  local account
  account="$(python3 "$SCRIPTS/install.py" --device-account "$root")"
  local device_user="${account%%$'\n'*}"
  local device_password="${account#*$'\n'}"

  # Globals: the exit trap may run after this function has returned.
  work="$(mktemp -d "${TMPDIR:-/tmp}/halvex-run.XXXXXX")"
  devsim_pid=""
  stop_devsim() {
    if [[ -n "$devsim_pid" ]] && kill -0 "$devsim_pid" 2>/dev/null; then
      kill -TERM "$devsim_pid" 2>/dev/null || true
      local i
      for i in $(seq 1 100); do
        kill -0 "$devsim_pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$devsim_pid" 2>/dev/null || true
      wait "$devsim_pid" 2>/dev/null || true
    fi
    devsim_pid=""
    if [[ -n "$work" ]]; then
      rm -rf "$work"
    fi
    work=""
  }
  trap stop_devsim EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  # The password goes through a private file, not the command line.
  (umask 077 && printf '%s\n' "$device_password" >"$work/device-password")
  local control=()
  if [[ -n "${HALVEX_DEVSIM_CONTROL:-}" ]]; then
    control=(--control "$HALVEX_DEVSIM_CONTROL")
  fi
  "$devsim" --bind "$DEVICE_HOST" --port "$DEVICE_PORT" --user "$device_user" \
    --password-file "$work/device-password" --rtsp "${control[@]}" \
    </dev/null >"$work/devsim.out" 2>"$work/devsim.err" &
  devsim_pid=$!
  local i
  for i in $(seq 1 200); do
    grep -q "^devsim listening on " "$work/devsim.out" 2>/dev/null && break
    kill -0 "$devsim_pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$work/device-password"
  if ! grep -q "^devsim listening on " "$work/devsim.out" 2>/dev/null; then
    local why
    why="$(cat "$work/devsim.err" 2>/dev/null || true)"
    stop_devsim
    if grep -q "Address already in use" <<<"$why"; then
      echo "run: port $DEVICE_HOST:$DEVICE_PORT is taken by another program;" \
           "the simulated device cannot start there. Halvex3 was not started." >&2
    else
      echo "run: the simulated device did not start: ${why:-no answer}. Halvex3 was not started." >&2
    fi
    return 1
  fi
  cat "$work/devsim.out"

  local code=0
  (cd "$root" && "$program" "$@") || code=$?
  # The restart code 773 reaches a parent as 773 modulo 256 = 5.
  if [[ $code -eq $((773 % 256)) ]]; then
    echo "run: Halvex3 restarts; waiting for the restarted instance to end"
    while restarted_instance_running "$program"; do
      sleep 0.5
    done
    code=0
  fi
  stop_devsim
  trap - EXIT INT TERM
  return "$code"
}

if [[ "${1:-}" == "--start" ]]; then
  if [[ $# -lt 3 ]]; then
    echo "usage: scripts/run.sh --start PROGRAM_DIR ROOT [program arguments]" >&2
    exit 2
  fi
  shift
  start_step "$@"
  exit $?
fi

cd "$SCRIPTS/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
if [[ -x build/bin/Halvex3 ]]; then
  start_step build/bin build "$@"
  exit $?
fi
echo
echo "The operator program Halvex3 is not built yet. What there is:"
ls -1 build/bin
echo "Run the tests with: scripts/test.sh"
