#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang-19, ASan+UBSan) into build/fuzz and runs each for
# SECONDS (default 20) on its corpus in build/fuzz/corpus/<target>, one after the other with one
# worker. Before fuzzing, each target replays the inputs of its former findings kept in
# fuzz/regressions/<target>/. Fails at the first crash, leak, timeout or broken invariant and leaves
# the input that caused it in build/fuzz/artifacts/ (fuzz/README.md says how to turn it into a
# test). Installs clang-19 and libfuzzer-19-dev when they are missing.
# Usage: run-fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
step() { echo "-- $*"; }
seconds=${1:-20}
shift || true

source "$root/scripts/debian-packages.sh"
install_debian_packages clang-19 libfuzzer-19-dev
# The project's CMake and Ninja, when setup-env.sh has installed them.
[ -x "$root/.venv/bin/cmake" ] && export PATH="$root/.venv/bin:$PATH"

# Which dictionary each target uses: the detectors' keywords for everything that scans text.
declare -A dictionary=(
  [fuzz_scan]=detectors [fuzz_detector_walks]=detectors [fuzz_transform]=detectors
  [fuzz_token_literal]=tokens [fuzz_config]=config [fuzz_document]=document
)
targets=("$@")
((${#targets[@]})) || targets=(fuzz_scan fuzz_detector_walks fuzz_token_literal fuzz_config fuzz_document fuzz_transform)

build="$root/build/fuzz"
step "building ${targets[*]} into build/fuzz (compiles the engine with clang the first time: several minutes)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILBAY_BUILD_FUZZ=ON -DQUILBAY_BUILD_TESTS=OFF -DQUILBAY_BUILD_PYTHON=OFF >/dev/null
ninja -C "$build" -j2 "${targets[@]}" >/dev/null
if [ ! -d "$build/corpus" ]; then
  step "writing seed corpora into build/fuzz/corpus"
  python3 "$root/fuzz/make_seeds.py" "$build/corpus" >/dev/null
fi

mkdir -p "$build/artifacts" "$build/logs"
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  mkdir -p "$build/corpus/$target"
  regressions=("$root/fuzz/regressions/$target"/*)
  if [ -e "${regressions[0]}" ] && ! "$build/fuzz/$target" -timeout=10 "${regressions[@]}" >"$log" 2>&1; then
    echo "$target FAILED on a former finding; the last lines of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  # -timeout: one input taking 10 s is a finding; leaks are reported by ASan at the end of a run.
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -dict="$root/fuzz/${dictionary[$target]}.dict" -artifact_prefix="$build/artifacts/$target-" \
      -print_final_stats=1 "$build/corpus/$target" >"$log" 2>&1; then
    echo "$target FAILED; the last lines of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  step "$target: $runs executions in ${seconds}s, $cov"
done
