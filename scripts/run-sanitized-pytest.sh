#!/usr/bin/env bash
# Runs the whole pytest suite against a build of the extension with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/py-asan), so the binding, the conversions and the records run
# under the sanitizers and not only the core. The interpreter is not built with ASan, so the
# runtime is preloaded; PYTHONMALLOC=malloc sends every Python object through the sanitized
# allocator, which turns a reference-count error in the binding into a use-after-free report
# instead of silent reuse of a pymalloc block. Leak detection is on; scripts/lsan-python.supp
# suppresses only what the interpreter and the third-party modules it imports leave behind.
# Timing budgets do not hold at the sanitizers' speed, so the vault's loop-stall test is left
# out too. Every process the suite starts
# inherits the preloaded runtime, so the tests that start programs other than Python are left out:
# the `slow` one (pip and the compiler build the package anew), Spark's (a JVM) and the PostgreSQL
# vault's (initdb and the server hang at exit under it, and so does `ps`). The module code those
# tests reach runs in the rest of the suite. Extra arguments go to pytest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python="$root/.venv/bin/python"
build="$root/build/py-asan"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILBAY_SANITIZE=ON \
  -DQUILBAY_BUILD_TESTS=OFF -DPython_EXECUTABLE="$python" >/dev/null
ninja -C "$build" quilbay_core >/dev/null

# libstdc++ right after the runtime: the interpreter does not link it, so without it the runtime
# finds no __cxa_throw to wrap when it starts, and the first C++ exception the module throws
# stops the process with "CHECK failed ... real___cxa_throw".
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)"
# The module's own directory first, so it shadows the module installed in the virtual environment.
export PYTHONPATH="$build/bindings/python:$root/python${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONMALLOC=malloc
# The interpreter and the suite's child processes (examples, the command line) inherit all of this.
# The interpreter is built without frame pointers, so the fast unwinder stops at its first frame
# and an object leaked by an import (cffi's, say) shows the same three frames (malloc, gc_alloc,
# _PyObject_GC_New) as one leaked by the module: the slow unwinder, eight frames deep, names the
# caller that the suppressions need. It makes the run about seven times slower.
# Reports go to files (one per process), not to stderr: pytest captures the stderr of a running
# test, and a report written there is lost when the sanitizer ends the process.
reports="$build/reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:fast_unwind_on_malloc=0:malloc_context_size=8:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-python.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
cd "$root/tests"
start=$(date +%s)
status=0
LD_PRELOAD="$preload" "$python" -m pytest -q -p no:cacheprovider --codeblocks . "$root/README.md" "$root/docs" -m "not slow" \
  -k "not spark and not (token_vault and (postgres or shared_database or stalling))" "$@" ||
  status=$?
for report in "$reports"/*; do
  [ -e "$report" ] || continue
  echo "== $report" >&2
  cat "$report" >&2
  status=1
done
echo "sanitized pytest: exit $status after $(($(date +%s) - start)) s"
exit "$status"
