// What every binding function does around its one core call: bind the arguments, read them,
// parse a required configuration, and run the core operation so that neither a C++ exception
// nor a core error leaves as anything but a Python exception.
#ifndef QUILBAY_BINDINGS_CALL_H_
#define QUILBAY_BINDINGS_CALL_H_

#include <Python.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "errors.h"
#include "py_ref.h"
#include "quilbay/config/json_fields.h"
#include "quilbay/errors/privacy_error.h"

namespace quilbay::py {

// Sets TypeError "<function>() argument '<parameter>' must be <expected>", the one wording of every
// argument of the wrong kind, and returns null.
std::nullptr_t argument_type_error(const char* function, const char* parameter, const char* expected);

// Binds the arguments of a constructor (its tuple and dictionary) to `out...`, one variable per
// name in `keywords`. `format` has one "O" per parameter, '|' before the optional ones (whose
// variables keep their initial value when absent) and ends in ":<function>", the name the
// interpreter's own argument errors give. False with TypeError set when the call does not bind.
template <std::size_t N>
bool bind_arguments(PyObject* args, PyObject* kwargs, const char* format, const char* const (&keywords)[N],
                    std::same_as<PyObject*> auto&... out) {
  static_assert(sizeof...(out) == N, "one variable per keyword");
  // A call with positional arguments alone, by far the commonest, binds without the parser: each
  // "O" takes its item as the parser would, a borrowed reference. Any other call goes to the
  // parser, which also words every error.
  if (kwargs == nullptr) {
    const Py_ssize_t given = PyTuple_Size(args);
    const std::string_view parameters(format, std::strcspn(format, ":"));
    const auto required = static_cast<Py_ssize_t>(std::min(parameters.find('|'), N));
    if (given >= required && given <= static_cast<Py_ssize_t>(N)) {
      Py_ssize_t i = 0;
      ((out = i < given ? PyTuple_GetItem(args, i) : out, ++i), ...);
      return true;
    }
  }
  const char* list[N + 1] = {};
  std::copy_n(keywords, N, list);
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(list), &out...) != 0;
}

// The format of bind_arguments, read once when the program is compiled rather than on every call.
struct ArgumentFormat {
  const char* text;
  Py_ssize_t parameters = 0;  // the "O"s
  Py_ssize_t required = -1;   // the "O"s before '|'
  consteval ArgumentFormat(const char* format) : text(format) {  // NOLINT(google-explicit-constructor)
    for (const char* c = format; *c != '\0' && *c != ':'; ++c) {
      if (*c == '|')
        required = parameters;
      else
        ++parameters;
    }
    if (required < 0) required = parameters;
  }
};

// The same for a METH_FASTCALL | METH_KEYWORDS function, which the interpreter calls with its
// argument vector as it stands, without packing the positional ones into a tuple first: `kwnames`
// names the values after the first `nargs`. A call with keywords is packed here and handed to the
// parser above, which words every error as it always has.
template <std::size_t N>
bool bind_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, ArgumentFormat format,
                    const char* const (&keywords)[N], std::same_as<PyObject*> auto&... out) {
  static_assert(sizeof...(out) == N, "one variable per keyword");
  if (kwnames == nullptr && nargs >= format.required && nargs <= format.parameters) {
    Py_ssize_t i = 0;
    ((out = i < nargs ? args[i] : out, ++i), ...);
    return true;
  }
  // The parser's references are borrowed from the packed tuple and dictionary; they stay valid
  // once those are gone, since the caller's vector holds the same objects for the whole call.
  PyRef positional = PyRef::steal(PyTuple_New(nargs));
  if (!positional) return false;
  for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SetItem(positional.get(), i, Py_NewRef(args[i]));  // steals
  PyRef named;
  if (kwnames != nullptr) {
    named = PyRef::steal(PyDict_New());
    if (!named) return false;
    for (Py_ssize_t k = 0; k < PyTuple_Size(kwnames); ++k)
      if (PyDict_SetItem(named.get(), PyTuple_GetItem(kwnames, k), args[nargs + k]) < 0) return false;
  }
  return bind_arguments(positional.get(), named.get(), format.text, keywords, out...);
}

// A METH_FASTCALL | METH_KEYWORDS function as the PyCFunction a PyMethodDef stores.
template <PyObject* (*Function)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyCFunction fastcall_function() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function));
}

// The UTF-8 bytes of a str argument, borrowed from the string object (valid while it lives).
// Raises the argument TypeError ("... must be str") for a non-str and UnicodeEncodeError for a
// lone surrogate, whose `object` keeps only the characters that failed (every other one is
// U+FFFD) so that the error never carries the text; returns nothing with the exception set.
std::optional<std::string_view> str_argument(PyObject* value, const char* function, const char* parameter);

// The core values of a list or tuple of `type()` instances, read by `value_of`, in the caller's
// order. Raises the argument TypeError ("... must be <expected>") for any other argument or item.
template <typename ValueOf, typename Value = std::decay_t<std::invoke_result_t<ValueOf, PyObject*>>>
std::optional<std::vector<Value>> records_argument(PyObject* sequence, PyObject* (*type)(), ValueOf value_of,
                                                   const char* function, const char* parameter,
                                                   const char* expected) {
  const auto refuse = [&]() -> std::nullopt_t {
    argument_type_error(function, parameter, expected);
    return std::nullopt;
  };
  if (!PyList_Check(sequence) && !PyTuple_Check(sequence)) return refuse();
  // A tuple copy of the items: a list may change while its items are read.
  PyRef items = PyRef::steal(PySequence_Tuple(sequence));
  if (!items) return std::nullopt;
  PyObject* record_type = type();
  if (!record_type) return std::nullopt;
  const Py_ssize_t size = PyTuple_Size(items.get());
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyTuple_GetItem(items.get(), i);
    if (!PyObject_TypeCheck(item, reinterpret_cast<PyTypeObject*>(record_type))) return refuse();
    values.push_back(value_of(item));
  }
  return values;
}

// A required configuration argument: `convert` makes it JSON (raising its own error), then the core
// parser `parse` reads it, whose error is raised as a PrivacyError. Nothing, with the exception
// set, on failure.
template <typename Convert, typename Parse>
auto required_config(PyObject* config, Convert&& convert, Parse&& parse)
    -> std::optional<typename std::invoke_result_t<Parse, const Json&>::value_type> {
  const auto value = convert(config);
  if (!value) return std::nullopt;
  auto parsed = parse(*value);
  if (!parsed) {
    raise(parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

// Runs one core operation. A broken engine invariant (a detector breaking its contract) or memory
// exhaustion must not unwind into the interpreter: it becomes QuilBayInternalError(`failure`),
// and the result is nothing.
template <typename Operation>
auto guarded(const char* failure, Operation&& operation) -> std::optional<std::invoke_result_t<Operation>> {
  try {
    return std::forward<Operation>(operation)();
  } catch (...) {
  }
  raise(internal_error(failure));
  return std::nullopt;
}

template <typename T>
constexpr bool is_result = false;
template <typename T>
constexpr bool is_result<Result<T>> = true;

// The tail of a binding function: the core operation under the guard, then its PrivacyError
// raised (when it returns a Result) or its value handed to `convert` for the Python result.
template <typename Operation, typename Convert>
PyObject* finish(const char* failure, Operation&& operation, Convert&& convert) {
  auto outcome = guarded(failure, std::forward<Operation>(operation));
  if (!outcome) return nullptr;
  if constexpr (is_result<typename decltype(outcome)::value_type>) {
    if (!*outcome) return raise(outcome->error());
    return convert(std::move(**outcome));
  } else {
    return convert(std::move(*outcome));
  }
}

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_CALL_H_
