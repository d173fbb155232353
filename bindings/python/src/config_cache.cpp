// The key encoding of the configuration cache: a tag byte per value, lengths before strings and
// containers so that no two values share an encoding, numbers as their bytes.
#include "config_cache.h"

#include <cstring>

namespace quilbay::py {
namespace {

// Configurations are a few levels deep; anything deeper goes the ordinary road, which bounds it.
constexpr int MAX_DEPTH = 32;
// Keys are kept: an allowlist of thousands of values is parsed afresh rather than held twice.
constexpr std::size_t MAX_KEY_BYTES = 64 * 1024;

template <typename T>
void append_bytes(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

void append_size(std::string& out, Py_ssize_t size) { append_bytes(out, static_cast<std::uint64_t>(size)); }

bool append_str(std::string& out, PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (!data) {
    PyErr_Clear();  // a lone surrogate: the ordinary road raises its own error
    return false;
  }
  // Checked before the copy: the buffer is kept between calls and must not grow to a huge value.
  if (out.size() + static_cast<std::size_t>(size) > MAX_KEY_BYTES) return false;
  append_size(out, size);
  out.append(data, static_cast<std::size_t>(size));
  return true;
}

bool encode(PyObject* value, std::string& out, int depth) {
  if (depth > MAX_DEPTH || out.size() > MAX_KEY_BYTES) return false;
  if (value == Py_None) {
    out += 'n';
    return true;
  }
  if (value == Py_True || value == Py_False) {
    out += value == Py_True ? 't' : 'f';
    return true;
  }
  if (PyUnicode_CheckExact(value)) {
    out += 's';
    return append_str(out, value);
  }
  if (PyLong_CheckExact(value)) {
    int overflow = 0;
    const long long signed_value = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
      out += 'i';
      append_bytes(out, signed_value);
      return true;
    }
    if (overflow > 0) {
      const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(value);
      if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        out += 'u';
        append_bytes(out, unsigned_value);
        return true;
      }
    }
    PyErr_Clear();
    return false;
  }
  if (PyFloat_CheckExact(value)) {
    out += 'd';
    append_bytes(out, PyFloat_AsDouble(value));
    return true;
  }
  if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
    // Lists and tuples convert to the same JSON array.
    const bool list = PyList_CheckExact(value);
    const Py_ssize_t size = list ? PyList_Size(value) : PyTuple_Size(value);
    out += 'a';
    append_size(out, size);
    for (Py_ssize_t i = 0; i < size; ++i) {
      // Borrowed: nothing below runs Python code, so the container cannot change under the walk.
      PyObject* item = list ? PyList_GetItem(value, i) : PyTuple_GetItem(value, i);
      if (!encode(item, out, depth + 1)) return false;
    }
    return true;
  }
  if (PyDict_CheckExact(value)) {
    out += 'o';
    append_size(out, PyDict_Size(value));
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (PyDict_Next(value, &position, &key, &item)) {
      if (!PyUnicode_CheckExact(key) || !append_str(out, key) || !encode(item, out, depth + 1)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool encode_plain_json(PyObject* value, std::string& out) {
  out.clear();
  return encode(value, out, 0);
}

std::string& encoding_buffer() {
  static std::string buffer;
  return buffer;
}

ConfigCache<ScanConfig>& scan_configs() {
  static ConfigCache<ScanConfig> cache;
  return cache;
}

ConfigCache<TransformationConfig>& transformation_configs() {
  static ConfigCache<TransformationConfig> cache;
  return cache;
}

ConfigCache<ScanAndTransformConfig>& scan_and_transform_configs() {
  static ConfigCache<ScanAndTransformConfig> cache;
  return cache;
}

}  // namespace quilbay::py
