// The asynchronous bridge between a manager request on the task runtime and the caller's asyncio
// event loop, in both directions:
// - the caller's side: at the method call, the running loop, a snapshot of the context variables
//   and a new future of that loop; cancelling the future signals the request; the outcome reaches
//   the future by a thread-safe call inside the snapshot, and is dropped if the future is done;
// - the providers' side: an awaitable a provider returned is scheduled on that loop inside the
//   snapshot, and its outcome is handed back to the request, which resumes on the runtime.
#ifndef QUILBAY_BINDINGS_ASYNC_BRIDGE_H_
#define QUILBAY_BINDINGS_ASYNC_BRIDGE_H_

#include <Python.h>

#include <functional>
#include <memory>

#include "errors.h"
#include "gil.h"
#include "py_ref.h"
#include "quilbay/errors/privacy_error.h"
#include "quilbay/manager/privacy_manager.h"

namespace quilbay::py {

// What one request shares with the loop. Python references are taken and dropped with the lock
// held: the destructor takes it, and leaves them to the process's end if Python has shut down.
class RequestBridge : public std::enable_shared_from_this<RequestBridge> {
 public:
  // On the calling thread, with the lock held: the running loop (RuntimeError without one), the
  // context snapshot and the future, whose cancellation will signal the request. Null with an
  // exception set on failure.
  static std::shared_ptr<RequestBridge> start();
  ~RequestBridge();

  // A new reference to the caller's future.
  [[nodiscard]] PyObject* future() const;
  [[nodiscard]] const std::shared_ptr<RequestCancellation>& cancellation() const { return cancellation_; }

  // With the lock held, on any thread: schedules `awaitable` on the loop inside the snapshot;
  // `on_outcome(result, exception)` is then called once on the loop thread with the lock held,
  // with the awaited value (exception null) or the exception it raised (result null; the
  // exception is None when it was cancelled). An awaitable the loop cannot schedule, or a loop
  // that no longer takes calls, reports that failure the same way.
  using Outcome = std::move_only_function<void(PyObject* result, PyObject* exception)>;
  void await_on_loop(PyRef awaitable, Outcome on_outcome);

  // On a runtime thread, without the lock: delivers the request's outcome to the caller's
  // future. `make` runs with the lock held and returns the result object, or null with an
  // exception set, which then becomes the outcome. Nothing happens once Python has shut down.
  template <typename T, typename Make>
  void deliver(Result<T> result, Make make);

  struct Private;

 private:
  RequestBridge() = default;
  void deliver_outcome(PyRef value, bool is_exception);

  PyRef loop_;
  PyRef context_;
  PyRef future_;
  std::shared_ptr<RequestCancellation> cancellation_ = std::make_shared<RequestCancellation>();
  PyRef pending_;  // the provider awaitable being awaited, only touched on the loop thread

  friend struct Private;
};

// The pending exception as an object, the error indicator cleared; None if there was none.
PyRef take_exception();

template <typename T, typename Make>
void RequestBridge::deliver(Result<T> result, Make make) {
  GilSection gil;
  if (!gil) return;
  PyRef value = result ? PyRef::steal(make(std::move(*result))) : PyRef::steal(privacy_error(result.error()));
  const bool is_exception = !result || !value;
  if (!value) value = take_exception();
  deliver_outcome(std::move(value), is_exception);
}

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_ASYNC_BRIDGE_H_
