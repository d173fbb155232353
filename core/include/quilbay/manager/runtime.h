// The process-wide task runtime that runs every privacy manager request: a small pool of worker
// threads created on first use and shared by all managers. Core work is CPU-bound and a request
// never blocks a worker while it waits, so more threads than cores would only add contention; two
// at least, so that one long rewrite never holds up every other request's resumption.
#ifndef QUILBAY_MANAGER_RUNTIME_H_
#define QUILBAY_MANAGER_RUNTIME_H_

#include <cstddef>

namespace quilbay {

// The number of worker threads: the hardware's concurrency, clamped to 2..4.
[[nodiscard]] std::size_t runtime_threads() noexcept;

// Stops the runtime for good: workers finish the step they are running, then exit, and are
// joined. Requests suspended at that moment stay suspended and are never resumed; work submitted
// later never runs. For process exit, where nothing may run on a worker after a given point.
// Safe to call more than once, and before the runtime was ever used.
void shutdown_runtime() noexcept;

}  // namespace quilbay

#endif  // QUILBAY_MANAGER_RUNTIME_H_
