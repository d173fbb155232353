// The runtime's executor, for the manager's own sources only: nothing outside the manager layer
// names the task library.
#ifndef QUILBAY_MANAGER_RUNTIME_POOL_H_
#define QUILBAY_MANAGER_RUNTIME_POOL_H_

#include <asio/thread_pool.hpp>

namespace quilbay::internal {

// The shared pool, created on first use. It is never destroyed: requests still suspended at
// process exit own their state and must not be torn down by a static destructor.
asio::thread_pool& runtime_pool();

}  // namespace quilbay::internal

#endif  // QUILBAY_MANAGER_RUNTIME_POOL_H_
