#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) in
# build-fuzz/ and runs each for a bounded time from its seed corpus; fails
# on the first crash, leak or failed check.
#   scripts/fuzz.sh                  every target, FUZZ_SECONDS (20) each
#   scripts/fuzz.sh <name> [args]    one target, e.g. longer:
#                                    scripts/fuzz.sh cordline_sdp -max_total_time=3600
# New inputs go to build-fuzz/fuzz/corpus/<name>/, crash inputs to
# build-fuzz/fuzz/crashes/; the committed seeds are never written.
# FUZZ_JOBS (2) targets run at once.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --fuzz

SECONDS_EACH=${FUZZ_SECONDS:-20}
JOBS=${FUZZ_JOBS:-2}
BUILD_JOBS=${FUZZ_BUILD_JOBS:-$(nproc)}
BUILD=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DHALVEX_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "$BUILD_JOBS" --target fuzz_all

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

OUT=$BUILD/fuzz
mkdir -p "$OUT/crashes" "$OUT/logs"

# run <name> [libFuzzer arguments]
run() {
  local name=$1
  shift
  mkdir -p "$OUT/corpus/$name"
  "$OUT/fuzz_$name" "$OUT/corpus/$name" "fuzz/corpus/$name" \
    -artifact_prefix="$OUT/crashes/$name-" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@"
}

if (($# > 0)); then
  name=$1
  shift
  run "$name" "$@"
  exit
fi

# Every target has its seed folder; fuzz/ also holds the replay main.
names=()
for d in fuzz/corpus/*/; do
  names+=("$(basename "$d")")
done

rm -f "$OUT"/logs/*.rc
for name in "${names[@]}"; do
  while (($(jobs -rp | wc -l) >= JOBS)); do
    wait -n || true
  done
  (
    rc=0
    run "$name" -max_total_time="$SECONDS_EACH" >"$OUT/logs/$name.log" 2>&1 || rc=$?
    echo "$rc" >"$OUT/logs/$name.rc"
  ) &
done
wait

failed=()
for name in "${names[@]}"; do
  if [[ "$(cat "$OUT/logs/$name.rc" 2>/dev/null)" == 0 ]]; then
    runs=$(grep -o 'number_of_executed_units: *[0-9]*' "$OUT/logs/$name.log" | grep -o '[0-9]*$' || true)
    echo "fuzz: $name ok (${runs:-?} runs)"
  else
    failed+=("$name")
    echo "fuzz: $name FAILED, end of its log:" >&2
    tail -n 60 "$OUT/logs/$name.log" >&2
  fi
done
if ((${#failed[@]} > 0)); then
  echo "fuzz: failed: ${failed[*]} (inputs in $OUT/crashes/)" >&2
  exit 1
fi
