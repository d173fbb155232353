// The interpreter lock for threads the interpreter did not create, and the point at interpreter
// exit after which no such thread touches Python again.
//
// Taking the lock from a foreign thread once finalisation has begun ends that thread on the spot,
// in the middle of C++ frames that cannot unwind. So every worker enters Python through
// GilSection, which passes a gate; an atexit callback, run while the interpreter is still whole,
// closes the gate, waits for the workers inside to leave (with the lock released, so they can),
// and stops the task runtime. From then on a GilSection is empty: the worker skips its Python
// step and whatever it would have released is left to the process's end.
#ifndef QUILBAY_BINDINGS_GIL_H_
#define QUILBAY_BINDINGS_GIL_H_

#include <Python.h>

namespace quilbay::py {

// Holds the interpreter lock for its scope, unless Python has shut down, in which case it holds
// nothing and is false. Safe on a thread that already holds the lock.
class GilSection {
 public:
  GilSection();
  ~GilSection();
  GilSection(const GilSection&) = delete;
  GilSection& operator=(const GilSection&) = delete;
  explicit operator bool() const noexcept { return entered_; }

 private:
  bool entered_;
  PyGILState_STATE state_{};
};

// Called with the lock held before the first request starts: registers the exit step once.
// False with an exception set when that fails, or RuntimeError when the exit step already ran.
bool prepare_runtime();

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_GIL_H_
