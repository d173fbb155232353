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
# Every Python process of the run notes its pid, working directory and command line, so that a
# process whose leak check the sanitizer itself could not finish can be run again (below).
# LeakSanitizer's tracer now and then dies at exit in a short-lived child (seen in the examples'
# runs, one in several suites, never when the same command runs alone); that is no leak report,
# but it is no clean check either.
commands="$build/commands"
rm -rf "$commands"
mkdir -p "$commands/site"
cat >"$commands/site/sitecustomize.py" <<'PY'
import json, os, sys
with open(os.path.join(os.path.dirname(os.path.dirname(__file__)), "%d.json" % os.getpid()), "w") as f:
    json.dump({"cwd": os.getcwd(), "argv": sys.orig_argv}, f)
PY
export PYTHONPATH="$PYTHONPATH:$commands/site"
asan_options="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:fast_unwind_on_malloc=0:malloc_context_size=8"
ubsan_options="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="$asan_options:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-python.supp:print_suppressions=0"
export UBSAN_OPTIONS="$ubsan_options:log_path=$reports/ubsan"
cd "$root/tests"
start=$(date +%s)
status=0
LD_PRELOAD="$preload" "$python" -m pytest -q -p no:cacheprovider --codeblocks . "$root/README.md" "$root/docs" -m "not slow" \
  -k "not spark and not (token_vault and (postgres or shared_database or stalling))" "$@" ||
  status=$?
# Two kinds of report say nothing about the module, and their process runs again on its own, up
# to three times, counting as clean when one of those runs ends without a report:
# - a tracer that died leaves a report without any finding in it;
# - a child process that exits while one of its threads is still inside Python code (the exit
#   tests leave an event loop running in a daemon thread on purpose) loses the objects only that
#   thread's frames held, and they are reported as leaked. The interpreter reuses freed tuples,
#   lists and frames, so the allocation stack in such a report is that of whoever first allocated
#   the block, which no suppression can pin down. A report of this kind counts only when it names
#   no frame of this module and none of AddressSanitizer's or UBSan's own errors; a leak of the
#   module's own shows again when the same command runs again.
# The suite's own process is never run again.
rerun_clean() {
  local pid=$1 record="$commands/$1.json" attempt command
  [ -e "$record" ] || return 1
  # Its working directory, then its command line.
  mapfile -d '' command < <(python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))
sys.stdout.write("".join(part + "\0" for part in [r["cwd"], *r["argv"]]))' "$record")
  [ -d "${command[0]}" ] || return 1
  [[ " ${command[*]:1} " == *" pytest "* ]] && return 1
  for attempt in 1 2 3; do
    rm -rf "$reports/rerun"
    mkdir -p "$reports/rerun"
    (cd "${command[0]}" && ASAN_OPTIONS="$asan_options:log_path=$reports/rerun/asan" \
      UBSAN_OPTIONS="$ubsan_options:log_path=$reports/rerun/ubsan" LD_PRELOAD="$preload" "${command[@]:1}" \
      </dev/null >/dev/null 2>&1) || true
    if ! ls "$reports/rerun"/* >/dev/null 2>&1; then
      echo "pid $pid: $2; a rerun of $(cat "$record") was clean" >&2
      rm -rf "$reports/rerun"
      return 0
    fi
  done
  rm -rf "$reports/rerun"
  return 1
}
for report in "$reports"/*; do
  [ -e "$report" ] || continue
  pid=${report##*.}
  if grep -q "LeakSanitizer has encountered a fatal error" "$report" && ! grep -q "ERROR: \(Leak\|Address\|Undefined\)" "$report" &&
      rerun_clean "$pid" "the sanitizer's own tracer failed at exit"; then
    continue
  fi
  if grep -q "ERROR: LeakSanitizer: detected memory leaks" "$report" && ! grep -q "ERROR: \(Address\|Undefined\)" "$report" &&
      ! grep -q "runtime error" "$report" && ! grep -qi "quilbay" "$report" &&
      rerun_clean "$pid" "leaks of the interpreter's objects only, with no frame of the module"; then
    sed 's/^/  | /' "$report" >&2
    continue
  fi
  echo "== $report" >&2
  # Which process it was: a report's allocation stack alone rarely says.
  [ -e "$commands/$pid.json" ] && echo "process: $(cat "$commands/$pid.json")" >&2
  cat "$report" >&2
  status=1
done
echo "sanitized pytest: exit $status after $(($(date +%s) - start)) s"
exit "$status"
