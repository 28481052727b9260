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

# Each step says how long it took, so a slow CI shows where its time went.
T0=$SECONDS
took() { echo "test.sh: $1 took $(( SECONDS - T0 )) s"; T0=$SECONDS; }

bash scripts/setup.sh
took setup

BUILD=build${SANITIZE:+-$SANITIZE}
JOBS=$(nproc)
cmake -S . -B "$BUILD" -G Ninja -DHALVEX_SANITIZE="$SANITIZE" >/dev/null
took configure
cmake --build "$BUILD" -j "$JOBS"
took build
if [[ "${CI:-}" == "true" ]]; then
  # The 30 slowest steps of this build (seconds, output), from ninja's log.
  awk -F'\t' 'NR > 1 { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$BUILD/.ninja_log" |
    sort -rn | head -30 || true
fi

# GCC 12's AddressSanitizer runtime sizes a thread-local block that the C
# library allocates on first use (a library loaded at run time) from a header
# the C library stopped writing long ago, whenever the block starts 16 bytes
# into a page. GnuTLS (loaded with FFmpeg by the player library) takes such a
# block at exit; where it lands on that address, the runtime records a wild
# range and the leak check's tracer crashes reading it after the test passed
# ("Tracer caught signal 11"). Where it lands depends on the process's layout,
# so any test that loads the player can meet it. Without the __tls_get_addr
# interceptor the leak check only loses those blocks as roots: it may report
# more, never hide a leak, and every other check is unchanged.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
export QT_QPA_PLATFORM=offscreen
# Qt wants a private runtime folder; a CI shell has none. mktemp makes it
# 0700 itself.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  export XDG_RUNTIME_DIR=$(mktemp -d)
fi

# Most tests spend their time waiting (sockets, timers, the program under
# Xvfb), so a small machine runs four at once rather than one per processor.
TEST_JOBS=$(( JOBS < 4 ? 4 : JOBS ))

cd "$BUILD"
rc=0
ctest --output-on-failure -j "$TEST_JOBS" "${CTEST_ARGS[@]}" || rc=$?
took tests
if [[ $rc -ne 0 && "${CI:-}" == "true" && -s Testing/Temporary/LastTestsFailed.log ]]; then
  # A CI log is often read from its end: repeat the end of each failed
  # test's output there, after ctest's summary.
  cut -d: -f2- Testing/Temporary/LastTestsFailed.log | head -10 | while read -r name; do
    echo "---- the end of the output of $name"
    awk -v t="Test: $name" '$0 ~ /^[0-9]+\/[0-9]+ Test: / { f = (substr($0, index($0, "Test: ")) == t) }
                            f && /^<end of output>$/ { f = 0 } f' Testing/Temporary/LastTest.log | tail -40
  done
fi
exit $rc
