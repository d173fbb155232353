#!/usr/bin/env bash
# Developer loop: build the core tests and the extension into build-<name>, run GoogleTest, then
# pytest against the freshly built module. Usage: scripts/dev-test.sh <name> [pytest args...]
# Several developers can work at once: each name has its own build directory.
set -euo pipefail
name=${1:?usage: scripts/dev-test.sh <name> [pytest args...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-$name"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
ninja --quiet -C "$build"
"$build/core/quilbay_core_tests" --gtest_brief=1
"$build/core/quilbay_manager_tests" --gtest_brief=1
PYTHONPATH="$build/bindings/python" python3 -m pytest -q "$root/tests" "$@"
