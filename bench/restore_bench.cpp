// Throughput of text restoration: a 10 MB text holding 100,000 token literals, restored with
// provider answers prepared in advance, so the figure covers parsing, answer checks and the
// rewrite but no provider. Also times the item derivation alone (what precedes a provider call).
//
//   cmake -S . -B build-bench -G Ninja -DQUILBAY_BUILD_BENCH=ON -DQUILBAY_BUILD_PYTHON=OFF
//   ninja -C build-bench restore_bench && build-bench/bench/restore_bench [repeats]
//
// Each figure is the median of the timed repetitions after one untimed warm-up, in wall time and
// in the thread's CPU time (steadier when others load the machine); MB is 10^6 bytes.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "quilbay/tokens/restore.h"
#include "quilbay/tokens/token_literal.h"

namespace {

constexpr std::size_t TEXT_BYTES = 10'000'000;
constexpr std::size_t LITERALS = 100'000;
constexpr std::size_t DISTINCT = 25'000;  // each literal occurs four times on average

struct Input {
  std::string text;
  std::vector<quilbay::RestoredValue> answers;
};

// Prose-like filler with some multi-byte characters between literals drawn from DISTINCT
// payloads; answers are distinct values of mixed width.
Input make_input() {
  std::mt19937 rng(7);
  std::vector<std::string> literals;
  for (std::size_t i = 0; i < DISTINCT; ++i)
    literals.push_back(quilbay::build_token_literal("customer-vault", "2024-06", "payload-" + std::to_string(i)));
  std::uniform_int_distribution<std::size_t> pick(0, DISTINCT - 1);
  const std::string filler = "Grüße an Zoë, the order ships Tuesday. ";
  Input input;
  input.text.reserve(TEXT_BYTES + 4096);
  std::vector<bool> used(DISTINCT, false);
  std::vector<std::size_t> first_seen;
  for (std::size_t n = 0; n < LITERALS; ++n) {
    const std::size_t k = pick(rng);
    if (!used[k]) {
      used[k] = true;
      first_seen.push_back(k);
    }
    input.text += literals[k];
    input.text += ' ';
    const std::size_t target = (n + 1) * TEXT_BYTES / LITERALS;
    while (input.text.size() + filler.size() <= target) input.text += filler;
  }
  // Ids follow first appearance; answer in reverse order, as a provider may.
  for (std::size_t id = first_seen.size(); id-- > 0;)
    input.answers.push_back({std::to_string(id), "Ωmega-customer №" + std::to_string(first_seen[id])});
  return input;
}

struct Timing {
  double wall;  // seconds, median
  double cpu;   // seconds of this thread's CPU time, median
};

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Timing median_seconds(int repeats, const std::function<void()>& prepare, const std::function<void()>& run) {
  prepare();
  run();  // warm-up
  std::vector<double> wall, cpu;
  for (int i = 0; i < repeats; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    run();
    cpu.push_back(thread_cpu_seconds() - cpu_start);
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

void report(const char* name, Timing t, double mb) {
  std::printf("%-24s wall %7.1f ms %7.1f MB/s   cpu %7.1f ms %7.1f MB/s\n", name, t.wall * 1e3, mb / t.wall,
              t.cpu * 1e3, mb / t.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const Input input = make_input();
  const double mb = static_cast<double>(input.text.size()) / 1e6;
  std::printf("text: %.2f MB, %zu literals, %zu distinct, %d repetitions\n", mb, LITERALS, input.answers.size(),
              repeats);

  std::size_t sink = 0;
  const Timing items = median_seconds(
      repeats, [] {},
      [&] {
        auto items = quilbay::required_restore_items(input.text);
        if (!items) std::abort();
        sink += items->size();
      });

  std::vector<quilbay::RestoredValue> answers;
  const Timing restore = median_seconds(
      repeats, [&] { answers = input.answers; },
      [&] {
        auto restored = quilbay::restore_with_results(input.text, std::move(answers));
        if (!restored || restored->restorations.size() != LITERALS) std::abort();
        sink += restored->text.size();
      });

  report("required_restore_items", items, mb);
  report("restore_with_results", restore, mb);
  return sink == 0;
}
