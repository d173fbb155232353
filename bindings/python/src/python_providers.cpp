// Python-backed providers: the call protocol (argument shapes, response shapes) and the
// classification of provider exceptions.
#include "python_providers.h"

#include <array>
#include <optional>
#include <string_view>

#include "convert.h"
#include "gil.h"
#include "record_object.h"

namespace quilbay::py {
namespace {

// The exception's `code` attribute when it is a str, else nothing; errors reading it are dropped.
std::optional<std::string_view> exception_code(PyObject* exception) {
  if (exception == nullptr || exception == Py_None) return std::nullopt;
  PyRef code = PyRef::steal(PyObject_GetAttrString(exception, "code"));
  if (!code || !PyUnicode_Check(code.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  // The UTF-8 form is cached on the str object, which the exception keeps alive.
  const char* data = PyUnicode_AsUTF8AndSize(code.get(), &size);
  if (!data) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

template <typename Kind, std::size_t N>
Kind kind_of(PyObject* exception, const std::array<std::pair<std::string_view, Kind>, N>& table, Kind other) {
  // Keep the attribute alive while its text is compared.
  PyRef keep = PyRef::borrow(exception);
  const auto code = exception_code(exception);
  if (code)
    for (const auto& [name, kind] : table)
      if (*code == name) return kind;
  return other;
}

constexpr std::array<std::pair<std::string_view, KeyProviderError>, 3> KEY_CODES = {{
    {"key_not_found", KeyProviderError::not_found},
    {"key_access_denied", KeyProviderError::access_denied},
    {"key_provider_unavailable", KeyProviderError::unavailable},
}};

constexpr std::array<std::pair<std::string_view, TokenProviderError>, 4> TOKEN_CODES = {{
    {"token_not_found", TokenProviderError::not_found},
    {"token_expired", TokenProviderError::expired},
    {"token_access_denied", TokenProviderError::access_denied},
    {"token_provider_unavailable", TokenProviderError::unavailable},
}};

// The member names of the provider protocol.
enum class Member { id, exact_value, token_ref, resolved_version, payload, value, key, count };
constexpr const char* MEMBER_NAMES[] = {"id", "exact_value", "token_ref", "resolved_version", "payload", "value", "key"};
static_assert(std::size(MEMBER_NAMES) == static_cast<std::size_t>(Member::count));

// Interned once per process, like the type objects, so a batch of many items does not build and
// hash the same key strings for every item. Null with an exception set if creation failed.
PyObject* name_of(Member member) {
  static PyObject* names[std::size(MEMBER_NAMES)] = {};
  PyObject*& name = names[static_cast<std::size_t>(member)];
  if (!name) name = PyUnicode_InternFromString(MEMBER_NAMES[static_cast<std::size_t>(member)]);
  return name;
}

// A member of a response entry: an item of a dict (or subclass), an attribute of anything else.
// Null, with any error cleared, when it is missing.
PyRef member(PyObject* entry, Member which) {
  PyObject* name = name_of(which);
  PyRef found;
  if (name && PyDict_Check(entry))
    found = PyRef::borrow(PyDict_GetItemWithError(entry, name));
  else if (name)
    found = PyRef::steal(PyObject_GetAttr(entry, name));
  if (!found) PyErr_Clear();
  return found;
}

// A str member's UTF-8, or nothing when it is missing, not a str, or not encodable.
std::optional<std::string> string_member(PyObject* entry, Member name) {
  PyRef value = member(entry, name);
  if (!value || !PyUnicode_Check(value.get())) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.get(), &size);
  if (!data) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

// Bytes given as bytes, bytearray or a sequence of ints 0..255 (never a str), appended to `out`
// one at a time; false when the value is none of these.
template <typename Out>
bool read_bytes(PyObject* value, Out& out) {
  if (PyBytes_Check(value) || PyByteArray_Check(value)) {
    const char* data = PyBytes_Check(value) ? PyBytes_AsString(value) : PyByteArray_AsString(value);
    const Py_ssize_t size = PyBytes_Check(value) ? PyBytes_Size(value) : PyByteArray_Size(value);
    if (!data || size < 0) {
      PyErr_Clear();
      return false;
    }
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(data[i]));
    return true;
  }
  if (PyUnicode_Check(value) || !PySequence_Check(value)) return false;
  PyRef items = PyRef::steal(PySequence_Tuple(value));
  if (!items) {
    PyErr_Clear();
    return false;
  }
  const Py_ssize_t size = PyTuple_Size(items.get());
  out.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyTuple_GetItem(items.get(), i);
    if (!PyLong_Check(item)) return false;
    const long byte = PyLong_AsLong(item);
    if (byte < 0 || byte > 255) {
      PyErr_Clear();
      return false;
    }
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  return true;
}

// A key response: defects become empty values, which the core then refuses as invalid material.
ResolvedKey read_key_response(PyObject* response) {
  ResolvedKey key;
  if (PyRef material = member(response, Member::key)) {
    if (!read_bytes(material.get(), key.material)) key.material = KeyMaterial();
  }
  key.resolved_version = string_member(response, Member::resolved_version).value_or("");
  return key;
}

// Iterates a token response, reading each entry with `read`; any defect (not iterable, an
// iteration error, a missing or mistyped member) makes the whole response one empty result,
// which the core's validation then refuses.
template <typename Entry, typename Read>
std::vector<Entry> read_token_response(PyObject* response, Read read) {
  std::vector<Entry> entries;
  PyRef iterator = PyRef::steal(PyObject_GetIter(response));
  bool defect = !iterator;
  while (!defect) {
    PyRef entry = PyRef::steal(PyIter_Next(iterator.get()));
    if (!entry) {
      defect = PyErr_Occurred() != nullptr;
      break;
    }
    std::optional<Entry> read_entry = read(entry.get());
    if (!read_entry) defect = true;
    else entries.push_back(std::move(*read_entry));
  }
  if (!defect) return entries;
  PyErr_Clear();
  return std::vector<Entry>(1);
}

std::optional<TokenizeResult> read_tokenize_entry(PyObject* entry) {
  auto id = string_member(entry, Member::id);
  if (!id) return std::nullopt;
  PyRef payload = member(entry, Member::payload);
  TokenizeResult result{std::move(*id), {}, {}};
  if (!payload || !read_bytes(payload.get(), result.payload)) return std::nullopt;
  auto version = string_member(entry, Member::resolved_version);
  if (!version) return std::nullopt;
  result.resolved_version = std::move(*version);
  return result;
}

std::optional<RestoredValue> read_restore_entry(PyObject* entry) {
  auto id = string_member(entry, Member::id);
  if (!id) return std::nullopt;
  auto value = string_member(entry, Member::value);
  if (!value) return std::nullopt;
  return RestoredValue{std::move(*id), std::move(*value)};
}

// A new dict of the members given, in that order, taking over the new references to the values;
// null with an exception set on failure.
PyObject* item_dict(std::initializer_list<std::pair<Member, PyObject*>> members) {
  PyRef dict = PyRef::steal(PyDict_New());
  bool ok = static_cast<bool>(dict);
  for (const auto& [which, value] : members) {
    PyRef owned = PyRef::steal(value);
    PyObject* name = name_of(which);
    ok = ok && owned && name && PyDict_SetItem(dict.get(), name, owned.get()) == 0;
  }
  return ok ? dict.release() : nullptr;
}

// The str of a token_ref, shared by consecutive items with the same reference (a batch usually
// has one or two): a new reference, or null with an exception set.
class TokenRefs {
 public:
  PyObject* get(const std::string& token_ref) {
    if (!last_ || token_ref != last_text_) {
      last_ = PyRef::steal(to_str(token_ref));
      last_text_ = token_ref;
    }
    return last_ ? Py_NewRef(last_.get()) : nullptr;
  }

 private:
  PyRef last_;
  std::string last_text_;
};

PyObject* bytes_of(std::string_view s) {
  return PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// The common sequence of every adapter call, on a runtime worker: take the lock, call `method` on
// the provider with `args`, and await what it returned on the caller's loop; `finish(result,
// exception)` runs there with the outcome. Errors of the call itself finish at once. Without the
// lock to be had (Python has shut down) nothing is called and the request stays suspended.
void call_provider(PyObject* provider, const std::shared_ptr<RequestBridge>& bridge, const char* method,
                   std::move_only_function<PyObject*()> args, RequestBridge::Outcome finish) {
  GilSection gil;
  if (!gil) return;
  PyRef packed = PyRef::steal(args());
  PyRef callable = packed ? PyRef::steal(PyObject_GetAttrString(provider, method)) : PyRef();
  PyRef awaitable = callable ? PyRef::steal(PyObject_Call(callable.get(), packed.get(), nullptr)) : PyRef();
  if (!awaitable) {
    PyRef exception = take_exception();
    finish(nullptr, exception.get());
    return;
  }
  bridge->await_on_loop(std::move(awaitable), std::move(finish));
}

// Drops a reference with the lock, or leaves it to the process once Python has shut down.
void release(PyRef& ref) {
  GilSection gil;
  if (gil)
    ref = PyRef();
  else
    (void)ref.release();
}

}  // namespace

KeyProviderError provider_error_kind(PyObject* exception) {
  GilSection gil;
  return kind_of(exception, KEY_CODES, KeyProviderError::other);
}

TokenProviderError token_provider_error_kind(PyObject* exception) {
  GilSection gil;
  return kind_of(exception, TOKEN_CODES, TokenProviderError::other);
}

PythonKeyProvider::PythonKeyProvider(PyObject* provider, std::shared_ptr<RequestBridge> bridge)
    : provider_(PyRef::borrow(provider)), bridge_(std::move(bridge)) {}

PythonKeyProvider::~PythonKeyProvider() { release(provider_); }

void PythonKeyProvider::resolve_key(KeySelector selector, KeyCompletion done) {
  call_provider(
      provider_.get(), bridge_, "resolve_key",
      [&selector]() -> PyObject* {
        PyRef ref = PyRef::steal(to_str(selector.key_ref));
        PyRef version = PyRef::steal(to_optional_str(selector.key_version));
        if (!ref || !version) return nullptr;
        return PyTuple_Pack(2, ref.get(), version.get());
      },
      [done = std::move(done)](PyObject* result, PyObject* exception) mutable {
        if (!result) return done(std::unexpected(provider_error_kind(exception)));
        done(read_key_response(result));
      });
}

PythonTokenProvider::PythonTokenProvider(PyObject* provider, std::shared_ptr<RequestBridge> bridge)
    : provider_(PyRef::borrow(provider)), bridge_(std::move(bridge)) {}

PythonTokenProvider::~PythonTokenProvider() { release(provider_); }

void PythonTokenProvider::tokenize_batch(std::string scope, std::vector<TokenizeItem> items, TokenizeCompletion done) {
  call_provider(
      provider_.get(), bridge_, "tokenize_batch",
      [&]() -> PyObject* {
        TokenRefs refs;
        PyRef list = PyRef::steal(list_of(items, [&refs](const TokenizeItem& item) {
          return item_dict({{Member::id, to_str(item.id)},
                            {Member::exact_value, to_str(item.exact_value)},
                            {Member::token_ref, refs.get(item.token_ref)}});
        }));
        PyRef scope_object = PyRef::steal(to_str(scope));
        if (!list || !scope_object) return nullptr;
        return PyTuple_Pack(2, scope_object.get(), list.get());
      },
      [done = std::move(done)](PyObject* result, PyObject* exception) mutable {
        if (!result) return done(std::unexpected(token_provider_error_kind(exception)));
        done(read_token_response<TokenizeResult>(result, &read_tokenize_entry));
      });
}

void PythonTokenProvider::restore_batch(std::string scope, std::vector<RestoreItem> items, RestoreCompletion done) {
  call_provider(
      provider_.get(), bridge_, "restore_batch",
      [&]() -> PyObject* {
        TokenRefs refs;
        PyRef list = PyRef::steal(list_of(items, [&refs](const RestoreItem& item) {
          return item_dict({{Member::id, to_str(item.id)},
                            {Member::token_ref, refs.get(item.token_ref)},
                            {Member::resolved_version, to_str(item.resolved_version)},
                            {Member::payload, bytes_of(item.payload)}});
        }));
        PyRef scope_object = PyRef::steal(to_str(scope));
        if (!list || !scope_object) return nullptr;
        return PyTuple_Pack(2, scope_object.get(), list.get());
      },
      [done = std::move(done)](PyObject* result, PyObject* exception) mutable {
        if (!result) return done(std::unexpected(token_provider_error_kind(exception)));
        done(read_token_response<RestoredValue>(result, &read_restore_entry));
      });
}

}  // namespace quilbay::py
