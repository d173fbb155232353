#!/usr/bin/env bash
# Runs every test: the core's GoogleTest suites under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the Python tests (which also run the examples) against the installed module.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-env.sh"
export PATH="$root/.venv/bin:$PATH"

build="$root/build/core-sanitize"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILBAY_SANITIZE=ON -DQUILBAY_BUILD_PYTHON=OFF >/dev/null
ninja -C "$build" quilbay_core_tests >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/core/quilbay_core_tests" --gtest_brief=1

cd "$root/tests"
python -m pytest -q -p no:cacheprovider "$@"
