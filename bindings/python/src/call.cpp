// The argument readers shared by the binding functions and the record constructors.
#include "call.h"

namespace quilbay::py {
namespace {

// The interpreter's UnicodeEncodeError carries the whole string as `object`, so its repr (in a
// log line or a traceback dump) would print the caller's text, secrets and all. Raised again with
// every character outside [start, end) replaced by U+FFFD: the same type, length, range, reason
// and message, but nothing of the text except the characters that could not be encoded.
void mask_encode_error() {
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef original = PyRef::steal(value);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  Py_ssize_t start = 0, end = 0;
  PyRef text = PyRef::steal(PyUnicodeEncodeError_GetObject(original.get()));
  PyRef encoding = PyRef::steal(PyUnicodeEncodeError_GetEncoding(original.get()));
  PyRef reason = PyRef::steal(PyUnicodeEncodeError_GetReason(original.get()));
  const bool read = text && encoding && reason && PyUnicodeEncodeError_GetStart(original.get(), &start) == 0 &&
                    PyUnicodeEncodeError_GetEnd(original.get(), &end) == 0;
  const Py_ssize_t length = read ? PyUnicode_GetLength(text.get()) : -1;
  PyRef filler = read ? PyRef::steal(PyUnicode_FromOrdinal(0xFFFD)) : PyRef();
  PyRef before = filler ? PyRef::steal(PySequence_Repeat(filler.get(), start)) : PyRef();
  PyRef kept = before ? PyRef::steal(PyUnicode_Substring(text.get(), start, end)) : PyRef();
  PyRef after = kept ? PyRef::steal(PySequence_Repeat(filler.get(), length - end)) : PyRef();
  PyRef head = after ? PyRef::steal(PyUnicode_Concat(before.get(), kept.get())) : PyRef();
  PyRef masked = head ? PyRef::steal(PyUnicode_Concat(head.get(), after.get())) : PyRef();
  PyRef error = masked ? PyRef::steal(PyObject_CallFunction(PyExc_UnicodeEncodeError, "OOnnO", encoding.get(),
                                                            masked.get(), start, end, reason.get()))
                       : PyRef();
  if (error) {
    PyErr_SetObject(PyExc_UnicodeEncodeError, error.get());
    return;
  }
  // Whatever failed on the way has set its own exception (memory, most likely), which is raised
  // instead: the original, text and all, is dropped either way.
}

}  // namespace

std::nullptr_t argument_type_error(const char* function, const char* parameter, const char* expected) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s", function, parameter, expected);
  return nullptr;
}

std::optional<std::string_view> str_argument(PyObject* value, const char* function, const char* parameter) {
  if (!PyUnicode_Check(value)) {
    argument_type_error(function, parameter, "str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (!data) {
    mask_encode_error();
    return std::nullopt;
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace quilbay::py
