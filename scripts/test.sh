#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh                    normal build in build/
#   scripts/test.sh --sanitize=address ASan + UBSan build in build-address/
#   scripts/test.sh --sanitize=thread  TSan build in build-thread/
# Other arguments go to ctest (for example: -L zansdk, -R Lux).
set -euo pipefail
cd "$(dirname "$0")/.."

SANITIZE=""
CTEST_ARGS=()
for a in "$@"; do
  case "$a" in
    --sanitize=*) SANITIZE="${a#--sanitize=}" ;;
    *) CTEST_ARGS+=("$a") ;;
  esac
done

bash scripts/setup.sh

BUILD=build${SANITIZE:+-$SANITIZE}
JOBS=$(nproc)
cmake -S . -B "$BUILD" -G Ninja -DHALVEX_SANITIZE="$SANITIZE" >/dev/null
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
export QT_QPA_PLATFORM=offscreen
# Qt wants a private runtime folder; a CI shell has none.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  export XDG_RUNTIME_DIR=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
fi

# The fuzz targets of the parsers, for a bounded time each, before the tests
# of the normal build (not of a sanitizer build, and not when only some tests
# run), so that the test summary stays the last thing printed.
if [[ -z "$SANITIZE" && ${#CTEST_ARGS[@]} -eq 0 ]]; then
  if command -v clang++ >/dev/null; then
    bash scripts/fuzz.sh
  elif [[ "${CI:-}" == "true" ]]; then
    echo "test: clang++ is missing, the fuzz targets cannot run (scripts/setup.sh installs it)" >&2
    exit 1
  else
    echo "test: clang++ is missing, fuzz targets skipped"
  fi
fi

# The run-script and program tests need the device's fixed port 34567, while
# hundreds of other tests open servers on ports the kernel picks from its
# ephemeral range, which holds 34567. Where this shell may, it keeps the
# kernel from handing that port out; elsewhere those tests can meet it taken.
reserved=/proc/sys/net/ipv4/ip_local_reserved_ports
if [[ -w $reserved ]] && ! grep -qw 34567 "$reserved"; then
  current=$(cat "$reserved")
  echo "${current:+$current,}34567" >"$reserved" 2>/dev/null || true
fi

cd "$BUILD"
ctest --output-on-failure -j "$JOBS" "${CTEST_ARGS[@]}"
