// PyRef, the binding's only C++ wrapper: owns one strong reference.
#ifndef QUILBAY_BINDINGS_PY_REF_H_
#define QUILBAY_BINDINGS_PY_REF_H_

#include <Python.h>

#include <utility>

namespace quilbay::py {

class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference (may be null, which signals a raised exception).
  static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
  // Adds a reference to a borrowed pointer.
  static PyRef borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return PyRef(p);
  }
  PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit PyRef(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_PY_REF_H_
