#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the operator program
# on its embedded default. Until the program exists, says what there is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
if [[ -x build/bin/Halvex3 ]]; then
  exec build/bin/Halvex3 "$@"
fi
echo
echo "The operator program Halvex3 is not built yet. What there is:"
ls -1 build/bin
echo "Run the tests with: scripts/test.sh"
