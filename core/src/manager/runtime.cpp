// The shared task runtime.
#include "quilbay/manager/runtime.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "manager/runtime_pool.h"

namespace quilbay {
namespace {

std::mutex RUNTIME_MUTEX;
asio::thread_pool* RUNTIME = nullptr;  // guarded by RUNTIME_MUTEX; leaked on purpose
bool RUNTIME_STOPPED = false;          // guarded by RUNTIME_MUTEX

}  // namespace

std::size_t runtime_threads() noexcept {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

void shutdown_runtime() noexcept {
  asio::thread_pool* pool = nullptr;
  {
    std::lock_guard lock(RUNTIME_MUTEX);
    RUNTIME_STOPPED = true;
    pool = RUNTIME;
  }
  if (pool == nullptr) return;
  pool->stop();
  pool->join();
}

namespace internal {

asio::thread_pool& runtime_pool() {
  std::lock_guard lock(RUNTIME_MUTEX);
  if (RUNTIME == nullptr) {
    RUNTIME = new asio::thread_pool(runtime_threads());
    // A runtime asked for after shutdown exists but never runs anything.
    if (RUNTIME_STOPPED) RUNTIME->stop();
  }
  return *RUNTIME;
}

}  // namespace internal
}  // namespace quilbay
