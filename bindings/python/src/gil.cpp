// The gate between the runtime's workers and the interpreter, and the exit step that closes it.
#include "gil.h"

#include <condition_variable>
#include <mutex>

#include "py_ref.h"
#include "quilbay/manager/runtime.h"

namespace quilbay::py {
namespace {

std::mutex GATE_MUTEX;
std::condition_variable GATE_EMPTY;
int GATE_INSIDE = 0;       // workers between enter and leave; guarded by GATE_MUTEX
bool GATE_CLOSED = false;  // guarded by GATE_MUTEX
bool EXIT_REGISTERED = false;  // touched with the interpreter lock held

bool enter_gate() {
  std::lock_guard lock(GATE_MUTEX);
  if (GATE_CLOSED) return false;
  ++GATE_INSIDE;
  return true;
}

void leave_gate() {
  std::lock_guard lock(GATE_MUTEX);
  if (--GATE_INSIDE == 0) GATE_EMPTY.notify_all();
}

// The atexit callback: close the gate, let the workers inside finish their Python step, then
// stop the runtime. Both waits release the interpreter lock, which those workers may need.
PyObject* shut_down(PyObject*, PyObject*) {
  Py_BEGIN_ALLOW_THREADS
  {
    std::unique_lock lock(GATE_MUTEX);
    GATE_CLOSED = true;
    GATE_EMPTY.wait(lock, [] { return GATE_INSIDE == 0; });
  }
  shutdown_runtime();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyMethodDef SHUT_DOWN_DEF = {"_quilbay_shut_down", &shut_down, METH_NOARGS, nullptr};

}  // namespace

// A worker keeps one thread state for its whole life instead of creating and destroying one at
// every section: the first section of a thread takes a state and hands back only the lock, so the
// state's count never drops to zero and later sections merely take the lock. Finalisation, which
// the gate keeps workers away from, disposes of these states.
void keep_thread_state() {
  // A thread the interpreter knows (its own, or one kept before) needs nothing.
  if (PyGILState_GetThisThreadState() != nullptr) return;
  PyGILState_Ensure();
  PyEval_SaveThread();
}

GilSection::GilSection() : entered_(enter_gate()) {
  if (!entered_) return;
  keep_thread_state();
  state_ = PyGILState_Ensure();
}

GilSection::~GilSection() {
  if (!entered_) return;
  PyGILState_Release(state_);
  leave_gate();
}

bool prepare_runtime() {
  {
    std::lock_guard lock(GATE_MUTEX);
    if (GATE_CLOSED) {
      PyErr_SetString(PyExc_RuntimeError, "the privacy manager runtime has shut down");
      return false;
    }
  }
  if (EXIT_REGISTERED) return true;
  PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  PyRef callback = PyRef::steal(PyCFunction_NewEx(&SHUT_DOWN_DEF, nullptr, nullptr));
  if (!callback) return false;
  PyRef registered = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", callback.get()));
  if (!registered) return false;
  EXIT_REGISTERED = true;
  return true;
}

}  // namespace quilbay::py
