#!/usr/bin/env bash
# Runs every test: the core's GoogleTest suites under AddressSanitizer and UndefinedBehaviorSanitizer,
# the privacy manager's suite once more under ThreadSanitizer, every fuzz target for 20 s, then the
# Python tests (which also run the examples, the command line and its pre-commit hook, and every
# Python block of README.md and docs/) against the installed module, a short soak of that module,
# the type checks of the installed stubs, and the Python tests once more against a build of the
# module under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-env.sh"
export PATH="$root/.venv/bin:$PATH"

echo "== core and manager GoogleTest suites (ASan+UBSan build, a few minutes the first time)"
build="$root/build/core-sanitize"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILBAY_SANITIZE=ON -DQUILBAY_BUILD_PYTHON=OFF >/dev/null
ninja -C "$build" quilbay_core_tests quilbay_manager_tests >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/core/quilbay_core_tests" --gtest_brief=1
"$build/core/quilbay_manager_tests" --gtest_brief=1

echo "== manager GoogleTest suite (TSan build)"
tsan="$root/build/manager-tsan"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILBAY_SANITIZE=thread -DQUILBAY_BUILD_PYTHON=OFF >/dev/null
ninja -C "$tsan" quilbay_manager_tests >/dev/null
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan/core/quilbay_manager_tests" --gtest_brief=1

echo "== fuzz targets, 20 s each (clang-19 build of the engine: several minutes the first time)"
"$root/scripts/run-fuzz.sh" 20

echo "== pytest (the pre-commit test builds the package once more: a few minutes)"
cd "$root/tests"
python -m pytest -q -p no:cacheprovider --codeblocks . "$root/README.md" "$root/docs" "$@"

echo "== soak, quick (memory flat over 50,000 mixed calls and rounds of manager requests; keys wiped)"
python "$root/bench/soak.py" --quick

echo "== type checks"
"$root/scripts/check-types.sh"

echo "== pytest once more, against an ASan+UBSan build of the module with leak detection (about 15 minutes)"
"$root/scripts/run-sanitized-pytest.sh"
