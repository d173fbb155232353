// Every conversion of values between Python and JSON. Configuration values are converted by
// recursion, refused beyond a fixed depth; a dictionary's own order is dropped because JSON objects
// here iterate by key. A caller's document is never walked by recursion: it takes a direct walk
// when its tree is made of the exact built-in types and json.dumps is the stock one, and
// otherwise crosses as json.dumps text read by the core, the reference the walk has to match.
// Result documents come back the same way round: built directly when json.loads is the stock
// one, else as the core's text read by json.loads.
#include "documents.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <utility>

#include "call.h"
#include "convert.h"
#include "errors.h"
#include "quilbay/structured/document.h"

namespace quilbay::py {
namespace {

// ---- configuration values ----

// Deeper configuration values are refused rather than risking the C stack: no configuration
// document has more than a handful of levels, and a self-containing list would otherwise recurse
// until the process dies.
constexpr int MAX_CONFIG_DEPTH = 512;

constexpr std::string_view NOT_JSON = "configuration values must be JSON-compatible";

std::optional<Json> conversion_failure(const std::string& path, std::string_view message) {
  raise(configuration_conversion_error(path, message));
  return std::nullopt;
}

std::string member_path(const std::string& parent, std::string_view key) {
  return parent + "/" + json_pointer_segment(key);
}

std::optional<Json> convert(PyObject* value, const std::string& path, int depth);

std::optional<Json> convert_dict(PyObject* dict, const std::string& path, int depth) {
  // A snapshot of the items: converting a value may run Python code that changes the dict.
  PyRef items = PyRef::steal(PyDict_Items(dict));
  if (!items) return std::nullopt;
  Json object = Json::object();
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);  // borrowed from the snapshot
    PyObject* key = PyTuple_GetItem(item, 0);
    if (!PyUnicode_Check(key)) return conversion_failure(path, "configuration keys must be strings");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
    if (!data) {
      PyErr_Clear();
      return conversion_failure(path, "configuration keys must be strings");
    }
    const std::string_view name(data, static_cast<std::size_t>(size));
    auto member = convert(PyTuple_GetItem(item, 1), member_path(path, name), depth + 1);
    if (!member) return std::nullopt;
    object[std::string(name)] = std::move(*member);
  }
  return object;
}

std::optional<Json> convert_sequence(PyObject* sequence, const std::string& path, int depth) {
  // A tuple copy of the items, for the same reason as the dict snapshot.
  PyRef items = PyRef::steal(PySequence_Tuple(sequence));
  if (!items) return std::nullopt;
  Json array = Json::array();
  const Py_ssize_t n = PyTuple_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto element = convert(PyTuple_GetItem(items.get(), i), path + "/" + std::to_string(i), depth + 1);
    if (!element) return std::nullopt;
    array.push_back(std::move(*element));
  }
  return array;
}

std::optional<Json> convert(PyObject* value, const std::string& path, int depth) {
  if (depth > MAX_CONFIG_DEPTH) return conversion_failure(path, NOT_JSON);
  if (value == Py_None) return Json(nullptr);
  if (Py_TYPE(value) == &PyBool_Type) return Json(value == Py_True);
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (!data) {
      PyErr_Clear();
      return conversion_failure(path, NOT_JSON);
    }
    return Json(std::string(data, static_cast<std::size_t>(size)));
  }
  if (PyIndex_Check(value)) {
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (index) {
      int overflow = 0;
      const long long signed_value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
      if (overflow == 0 && !(signed_value == -1 && PyErr_Occurred())) return Json(static_cast<std::int64_t>(signed_value));
      PyErr_Clear();
      if (overflow > 0) {
        const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(index.get());
        if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred()))
          return Json(static_cast<std::uint64_t>(unsigned_value));
        PyErr_Clear();
      }
    } else {
      PyErr_Clear();
    }
  }
  const double number = PyFloat_AsDouble(value);
  if (!(number == -1.0 && PyErr_Occurred())) {
    if (!std::isfinite(number)) return conversion_failure(path, "configuration number must be finite");
    return Json(number);
  }
  PyErr_Clear();
  if (PyDict_Check(value)) return convert_dict(value, path, depth);
  if (PyList_Check(value) || PyTuple_Check(value)) return convert_sequence(value, path, depth);
  return conversion_failure(path, NOT_JSON);
}

// ---- structured documents ----

std::nullopt_t raise_invalid_data() {
  raise(privacy_error(structured::invalid_data()));
  return std::nullopt;
}

// Stage 1 of structured_data: only dict (str keys), list and the JSON scalars may occur. Walks
// with its own stack; each container is examined once however often it is reachable, so shared
// and cyclic containers terminate. No Python code runs during the walk, so the borrowed
// references it holds stay valid.
bool has_document_shape(PyObject* root) {
  std::vector<PyObject*> pending{root};
  std::unordered_set<PyObject*> seen;
  while (!pending.empty()) {
    PyObject* value = pending.back();
    pending.pop_back();
    // bool is an int subclass.
    if (value == Py_None || PyLong_Check(value) || PyUnicode_Check(value) || PyFloat_Check(value)) continue;
    if (PyDict_Check(value)) {
      if (!seen.insert(value).second) continue;
      Py_ssize_t position = 0;
      PyObject* key = nullptr;
      PyObject* member = nullptr;
      while (PyDict_Next(value, &position, &key, &member)) {
        if (!PyUnicode_Check(key)) return false;
        pending.push_back(member);
      }
      continue;
    }
    if (PyList_Check(value)) {
      if (!seen.insert(value).second) continue;
      const Py_ssize_t size = PyList_Size(value);
      for (Py_ssize_t i = 0; i < size; ++i) pending.push_back(PyList_GetItem(value, i));
      continue;
    }
    return false;
  }
  return true;
}

// json.dumps(data, allow_nan=False) as UTF-8, or nothing with an exception set. Only a failed
// import keeps its own exception; whatever dumps refuses becomes the invalid-data error.
std::optional<std::string> dump_json(PyObject* data) {
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  if (!json) return std::nullopt;
  PyRef dumps = PyRef::steal(PyObject_GetAttrString(json.get(), "dumps"));
  PyRef args = PyRef::steal(PyTuple_Pack(1, data));
  PyRef kwargs = PyRef::steal(Py_BuildValue("{s:O}", "allow_nan", Py_False));
  PyRef text;
  if (dumps && args && kwargs) text = PyRef::steal(PyObject_Call(dumps.get(), args.get(), kwargs.get()));
  if (!text || !PyUnicode_Check(text.get())) {
    PyErr_Clear();
    return raise_invalid_data();
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (!utf8) {
    PyErr_Clear();
    return raise_invalid_data();
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

// json.loads(text) with the json module `json`.
PyObject* loads(PyObject* json, std::string_view text) {
  PyRef str = PyRef::steal(to_str(text));
  if (!str) return nullptr;
  return PyObject_CallMethod(json, "loads", "O", str.get());
}

// The reference conversion: shape check, json.dumps, the core's JSON reader.
std::optional<Json> document_through_json_text(PyObject* data) {
  if (!has_document_shape(data)) return raise_invalid_data();
  auto text = dump_json(data);
  if (!text) return std::nullopt;
  auto document = structured::parse_document_json(*text);
  if (!document) {
    raise(document.error());
    return std::nullopt;
  }
  return std::move(*document);
}

enum class DirectOutcome { converted, invalid_shape, undecided };

// The events of a tree of exact built-in types, for a DocumentBuilder.
struct DocumentSink {
  structured::DocumentBuilder builder;
  std::string text;

  bool null() { return builder.null(); }
  bool boolean(bool value) { return builder.boolean(value); }
  bool number_integer(std::int64_t value) { return builder.number_integer(value); }
  bool number_unsigned(std::uint64_t value) { return builder.number_unsigned(value); }
  bool number_float(double value) { return builder.number_float(value); }
  bool string(std::string_view value, PyObject*) {
    text.assign(value);
    return builder.string(text);
  }
  bool key(std::string_view name, PyObject*) {
    text.assign(name);
    return builder.key(text);
  }
  bool start_object() { return builder.start_object(); }
  bool start_array() { return builder.start_array(); }
  bool end_object() { return builder.end_object(); }
  bool end_array() { return builder.end_array(); }
};

// The same events for a LeafCollector, which borrows the UTF-8 of string values and their keys.
// Every str object lent that way goes into `keep`, so the leaves stay valid even if the caller's
// containers change (say, from a finalizer) before the scan is done.
struct LeafSink {
  structured::LeafCollector collector;
  PyRef keep = PyRef::steal(PyList_New(0));
  PyObject* key_object = nullptr;  // the key of the member whose value comes next

  bool null() { return member_done(collector.null()); }
  bool boolean(bool value) { return member_done(collector.boolean(value)); }
  bool number_integer(std::int64_t value) { return member_done(collector.number_integer(value)); }
  bool number_unsigned(std::uint64_t value) { return member_done(collector.number_unsigned(value)); }
  bool number_float(double value) { return member_done(collector.number_float(value)); }
  bool string(std::string_view value, PyObject* object) {
    if (!kept(object) || (key_object != nullptr && !kept(key_object))) return false;
    return member_done(collector.string(value));
  }
  bool key(std::string_view name, PyObject* object) {
    key_object = object;
    return collector.key(name);
  }
  bool start_object() { return member_done(collector.start_object()); }
  bool start_array() { return member_done(collector.start_array()); }
  bool end_object() { return collector.end_object(); }
  bool end_array() { return collector.end_array(); }

 private:
  bool member_done(bool ok) {
    key_object = nullptr;
    return ok;
  }
  // A failed append leaves the outcome undecided; the text route then decides it.
  bool kept(PyObject* object) {
    if (keep && PyList_Append(keep.get(), object) == 0) return true;
    PyErr_Clear();
    return false;
  }
};

// The same events once more, into a private Python copy of the tree as json.loads would read it
// back (dicts in the walk's ascending key order), with the caller's str objects in it and the
// place of every string leaf noted in `slots`.
struct CopySink {
  LeafSink leaves;
  PyRef root;
  std::vector<PyObject*> open;  // borrowed from `root`
  PyObject* member_key = nullptr;  // the key of the member whose value comes next
  std::vector<LeafSlot> slots;

  bool null() { return leaves.null() && place(Py_NewRef(Py_None)); }
  bool boolean(bool value) { return leaves.boolean(value) && place(PyBool_FromLong(value)); }
  bool number_integer(std::int64_t value) {
    return leaves.number_integer(value) && place(PyLong_FromLongLong(value));
  }
  bool number_unsigned(std::uint64_t value) {
    return leaves.number_unsigned(value) && place(PyLong_FromUnsignedLongLong(value));
  }
  bool number_float(double value) { return leaves.number_float(value) && place(PyFloat_FromDouble(value)); }
  bool string(std::string_view value, PyObject* object) {
    if (!leaves.string(value, object) || open.empty()) return false;
    PyObject* container = open.back();
    slots.push_back({container, member_key, PyDict_Check(container) ? 0 : PyList_Size(container)});
    return place(Py_NewRef(object));
  }
  bool key(std::string_view name, PyObject* object) {
    member_key = object;
    return leaves.key(name, object);
  }
  bool start_object() { return leaves.start_object() && open_container(PyDict_New()); }
  bool start_array() { return leaves.start_array() && open_container(PyList_New(0)); }
  bool end_object() { return close(leaves.end_object()); }
  bool end_array() { return close(leaves.end_array()); }

 private:
  // Puts `value` (a new reference, or null after a failed creation) where the walk is.
  bool place(PyObject* value) {
    PyRef owned = PyRef::steal(value);
    if (!owned) return failed();
    if (open.empty()) {
      root = std::move(owned);
      return true;
    }
    PyObject* container = open.back();
    const bool object = PyDict_Check(container);
    if (object && member_key == nullptr) return false;
    const int status = object ? PyDict_SetItem(container, member_key, owned.get()) : PyList_Append(container, owned.get());
    member_key = nullptr;
    return status == 0 || failed();
  }
  bool open_container(PyObject* container) {
    PyObject* borrowed = container;
    if (!place(container)) return false;
    open.push_back(borrowed);
    return true;
  }
  bool close(bool ok) {
    if (ok && !open.empty()) open.pop_back();
    return ok;
  }
  // A failed allocation leaves the outcome undecided; the text route then decides it.
  static bool failed() {
    PyErr_Clear();
    return false;
  }
};

// Walks a caller's document into `sink` as the document it would become through
// document_through_json_text, for trees made only of the exact built-in types. For those types
// the stock json.dumps writes nothing the reader would not read back as the very same values
// (floats are written in round-trip form, ints in full), so the text step is pure cost. Object
// members are given in ascending bytewise key order, the order of the core's documents. A value
// stage 1 refuses (a tuple, a set, a non-str key) is `invalid_shape`, exactly as that check would
// decide. Anything whose outcome the text route could decide differently (subclasses, whose
// encoding json chooses; strings with surrogates, which json escapes and the reader may pair up;
// any value the sink refuses, since the text route reports a failed json import first) is
// `undecided`, and the caller takes the text route. No Python code runs during the walk, so the
// borrowed references it holds stay valid; a sink that allocates Python containers must hold the
// collector off for the walk (CollectorPause), or a collection could run finalizers.
template <typename Sink>
DirectOutcome walk_document(PyObject* root, Sink& sink) {
  struct Member {
    std::string_view key;
    PyObject* key_object;
    PyObject* value;
  };
  struct Frame {
    PyObject* container;
    std::size_t begin;  // an object's members are members[begin, end); a list's next index is `next`
    std::size_t next;
    std::size_t end;
    bool object;
  };
  std::vector<Member> members;  // the sorted members of every open object, innermost last
  std::vector<Frame> stack;
  const auto utf8_of = [](PyObject* text) -> std::optional<std::string_view> {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (!utf8) {
      PyErr_Clear();
      return std::nullopt;
    }
    return std::string_view(utf8, static_cast<std::size_t>(size));
  };
  // Takes a dict's members in key order into `members`; an outcome if one is already decided.
  const auto open_object = [&](PyObject* dict) -> std::optional<DirectOutcome> {
    const std::size_t begin = members.size();
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* member = nullptr;
    while (PyDict_Next(dict, &position, &key, &member)) {
      if (!PyUnicode_CheckExact(key)) return PyUnicode_Check(key) ? DirectOutcome::undecided : DirectOutcome::invalid_shape;
      const auto name = utf8_of(key);
      if (!name) return DirectOutcome::undecided;
      members.push_back({*name, key, member});
    }
    std::sort(members.begin() + static_cast<std::ptrdiff_t>(begin), members.end(),
              [](const Member& a, const Member& b) { return a.key < b.key; });
    if (!sink.start_object()) return DirectOutcome::undecided;
    stack.push_back({dict, begin, begin, members.size(), true});
    return std::nullopt;
  };
  // Emits a scalar, or opens a container and pushes its frame.
  const auto value = [&](PyObject* item) -> std::optional<DirectOutcome> {
    bool ok = false;
    if (item == Py_None) {
      ok = sink.null();
    } else if (item == Py_True || item == Py_False) {
      ok = sink.boolean(item == Py_True);
    } else if (PyUnicode_CheckExact(item)) {
      const auto text = utf8_of(item);
      if (!text) return DirectOutcome::undecided;
      ok = sink.string(*text, item);
    } else if (PyLong_CheckExact(item)) {
      int overflow = 0;
      const long long number = PyLong_AsLongLongAndOverflow(item, &overflow);
      if (overflow != 0 || (number == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return DirectOutcome::undecided;
      }
      // The reader gives non-negative literals the unsigned type; keep the same value types.
      ok = number >= 0 ? sink.number_unsigned(static_cast<std::uint64_t>(number)) : sink.number_integer(number);
    } else if (PyFloat_CheckExact(item)) {
      ok = sink.number_float(PyFloat_AsDouble(item));
    } else if (PyDict_CheckExact(item)) {
      return open_object(item);
    } else if (PyList_CheckExact(item)) {
      ok = sink.start_array();
      if (ok) stack.push_back({item, 0, 0, 0, false});
    } else if (PyDict_Check(item) || PyList_Check(item) || PyUnicode_Check(item) || PyLong_Check(item) ||
               PyFloat_Check(item)) {
      return DirectOutcome::undecided;  // a subclass: stage 1 accepts it, json decides its text
    } else {
      return DirectOutcome::invalid_shape;
    }
    return ok ? std::nullopt : std::optional(DirectOutcome::undecided);
  };
  if (auto stop = value(root)) return *stop;
  while (!stack.empty()) {
    Frame& top = stack.back();
    PyObject* item = nullptr;
    if (top.object) {
      if (top.next == top.end) {
        sink.end_object();
        members.resize(top.begin);
        stack.pop_back();
        continue;
      }
      const Member& member = members[top.next++];
      if (!sink.key(member.key, member.key_object)) return DirectOutcome::undecided;
      item = member.value;
    } else {
      if (static_cast<Py_ssize_t>(top.next) >= PyList_Size(top.container)) {
        sink.end_array();
        stack.pop_back();
        continue;
      }
      item = PyList_GetItem(top.container, static_cast<Py_ssize_t>(top.next++));
    }
    // `top` may dangle once value() pushes a frame; it is not read again.
    if (auto stop = value(item)) return *stop;
  }
  return DirectOutcome::converted;
}

// True iff `json.dumps` is the json module's own function (a replacement defined elsewhere has
// other globals), so that what it would write is known without calling it.
bool stock_dumps(PyObject* json) {
  PyRef dumps = PyRef::steal(PyObject_GetAttrString(json, "dumps"));
  PyRef globals = dumps ? PyRef::steal(PyObject_GetAttrString(dumps.get(), "__globals__")) : PyRef();
  if (!globals) {
    PyErr_Clear();
    return false;
  }
  return globals.get() == PyModule_GetDict(json);
}

// True iff `json.loads(text)` is the json module's own function decoding with a decoder of the
// module's own class and no hooks, so that what it would build from the core's text is known
// without writing the text: exactly the tree build_document makes. False when anything was
// replaced or cannot be read; the text route then asks json.loads itself.
bool stock_loads(PyObject* json) {
  PyRef loads = PyRef::steal(PyObject_GetAttrString(json, "loads"));
  PyRef globals = loads ? PyRef::steal(PyObject_GetAttrString(loads.get(), "__globals__")) : PyRef();
  PyRef decoder = PyRef::steal(PyObject_GetAttrString(json, "_default_decoder"));
  PyRef decoder_class = PyRef::steal(PyObject_GetAttrString(json, "JSONDecoder"));
  if (!globals || !decoder || !decoder_class) {
    PyErr_Clear();
    return false;
  }
  if (globals.get() != PyModule_GetDict(json) ||
      Py_TYPE(decoder.get()) != reinterpret_cast<PyTypeObject*>(decoder_class.get()))
    return false;
  // The decoder's scanner was made from these attributes; a decoder whose attributes were changed
  // later still decodes as before, so a mismatch here only costs the text route.
  const std::pair<const char*, PyObject*> defaults[] = {
      {"object_hook", Py_None},
      {"object_pairs_hook", Py_None},
      {"parse_float", reinterpret_cast<PyObject*>(&PyFloat_Type)},
      {"parse_int", reinterpret_cast<PyObject*>(&PyLong_Type)},
  };
  for (const auto& [name, expected] : defaults) {
    PyRef value = PyRef::steal(PyObject_GetAttrString(decoder.get(), name));
    if (!value) {
      PyErr_Clear();
      return false;
    }
    if (value.get() != expected) return false;
  }
  return true;
}

// A scalar of the document as json.loads reads the core's text of it (documents hold no
// non-finite numbers, and nlohmann's float text reads back as the same double).
PyObject* build_scalar(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return PyBool_FromLong(value.get<bool>());
    case Json::value_t::number_integer: return PyLong_FromLongLong(value.get<Json::number_integer_t>());
    case Json::value_t::number_unsigned: return PyLong_FromUnsignedLongLong(value.get<Json::number_unsigned_t>());
    case Json::value_t::number_float: return PyFloat_FromDouble(value.get<Json::number_float_t>());
    case Json::value_t::string: return to_str(value.get_ref<const Json::string_t&>());
    default: Py_RETURN_NONE;
  }
}

// The tree json.loads would read from write_document_json(document): dicts in the document's key
// order, one str object per distinct key (as the decoder's key memo gives). Walks with an explicit
// stack, so depth costs heap, not C stack.
PyObject* build_document(const Json& document) {
  if (!document.is_structured()) return build_scalar(document);
  struct Frame {
    const Json* container;
    PyObject* target;  // borrowed: owned by its parent, or by `root`
    Json::object_t::const_iterator member;
    std::size_t element;
  };
  std::unordered_map<std::string_view, PyRef> keys;
  std::vector<Frame> stack;
  PyRef root;
  // A new, empty container for `value` (a list already sized), or a scalar.
  const auto make = [](const Json& value) -> PyObject* {
    if (value.is_object()) return PyDict_New();
    if (value.is_array()) return PyList_New(static_cast<Py_ssize_t>(value.get_ref<const Json::array_t&>().size()));
    return build_scalar(value);
  };
  root = PyRef::steal(make(document));
  if (!root) return nullptr;
  stack.push_back({&document, root.get(), document.is_object() ? document.get_ref<const Json::object_t&>().begin()
                                                               : Json::object_t::const_iterator{},
                   0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Json* child = nullptr;
    PyRef item;
    if (top.container->is_object()) {
      const auto& members = top.container->get_ref<const Json::object_t&>();
      if (top.member == members.end()) {
        stack.pop_back();
        continue;
      }
      const auto& [name, value] = *top.member++;
      PyRef& key = keys[name];
      if (!key) key = PyRef::steal(to_str(name));
      if (!key) return nullptr;
      child = &value;
      item = PyRef::steal(make(value));
      if (!item || PyDict_SetItem(top.target, key.get(), item.get()) < 0) return nullptr;
    } else {
      const auto& items = top.container->get_ref<const Json::array_t&>();
      if (top.element == items.size()) {
        stack.pop_back();
        continue;
      }
      child = &items[top.element];
      item = PyRef::steal(make(*child));
      if (!item) return nullptr;
      PyList_SetItem(top.target, static_cast<Py_ssize_t>(top.element++), Py_NewRef(item.get()));
    }
    if (child->is_structured()) {
      // `top` may dangle after the push; it is not read again.
      stack.push_back({child, item.get(),
                       child->is_object() ? child->get_ref<const Json::object_t&>().begin()
                                          : Json::object_t::const_iterator{},
                       0});
    }
  }
  return root.release();
}

enum class Route { direct, text, failed };

// Holds the cyclic garbage collector off for the life of the object, unless it was off already.
class CollectorPause {
 public:
  CollectorPause() noexcept : was_enabled_(PyGC_Disable() != 0) {}
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  bool was_enabled_;
};

// Walks `data` into `sink` and says whether its events stand for the document (`direct`), the
// text route must decide (`text`), or an exception was raised (`failed`).
template <typename Sink>
Route walk_or_route(PyObject* data, Sink& sink) {
  switch (walk_document(data, sink)) {
    case DirectOutcome::invalid_shape:
      raise_invalid_data();
      return Route::failed;
    case DirectOutcome::converted: {
      PyRef json = PyRef::steal(PyImport_ImportModule("json"));
      if (!json) return Route::failed;
      return stock_dumps(json.get()) ? Route::direct : Route::text;
    }
    case DirectOutcome::undecided:
      break;
  }
  return Route::text;
}

}  // namespace

std::optional<Json> py_to_json(PyObject* value, const std::string& path) { return convert(value, path, 0); }

PyObject* load_json_text(std::string_view text) {
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  return loads(json.get(), text);
}

PyObject* load_document(const Json& document) {
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  const bool stock = stock_loads(json.get());
  std::string text;
  try {
    if (stock) return build_document(document);
    text = structured::write_document_json(document);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  return loads(json.get(), text);
}

std::optional<Json> structured_data(PyObject* data) {
  try {
    DocumentSink sink;
    const Route route = walk_or_route(data, sink);
    if (route == Route::failed) return std::nullopt;
    if (route == Route::direct)
      if (auto document = sink.builder.finish()) return std::move(*document);
    return document_through_json_text(data);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return std::nullopt;
  }
}

std::optional<DocumentLeaves> structured_leaves(PyObject* data) {
  try {
    LeafSink sink;
    const Route route = walk_or_route(data, sink);
    if (route == Route::failed) return std::nullopt;
    if (route == Route::direct)
      if (auto leaves = sink.collector.finish()) return DocumentLeaves{std::move(sink.keep), nullptr, std::move(*leaves)};
    auto document = document_through_json_text(data);
    if (!document) return std::nullopt;
    auto owned = std::make_unique<Json>(std::move(*document));
    auto leaves = structured::leaves(*owned);
    if (!leaves) {
      raise(leaves.error());
      return std::nullopt;
    }
    return DocumentLeaves{PyRef(), std::move(owned), std::move(*leaves)};
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return std::nullopt;
  }
}

bool structured_copy(PyObject* data, std::optional<DocumentCopy>& out) {
  out.reset();
  try {
    PyRef json = PyRef::steal(PyImport_ImportModule("json"));
    if (!json) return false;
    if (!stock_loads(json.get())) return true;
    CopySink sink;
    Route route;
    {
      // The copy allocates containers, and an allocation may start a collection whose finalizers
      // run Python code that changes the caller's containers the walk holds borrowed references
      // into. The collector waits for the walk instead; it makes up for it at its next chance.
      const CollectorPause pause;
      route = walk_or_route(data, sink);
    }
    if (route == Route::failed) return false;
    if (route == Route::text) return true;
    auto leaves = sink.leaves.collector.finish();
    if (!leaves) return true;
    out.emplace(DocumentCopy{DocumentLeaves{std::move(sink.leaves.keep), nullptr, std::move(*leaves)},
                             std::move(sink.root), std::move(sink.slots)});
    return true;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

std::optional<Json> structured_options(PyObject* options) {
  auto value = structured_data(options);
  if (!value) {
    PyErr_Clear();
    raise(configuration_conversion_error("", "structured request options must be JSON-compatible"));
  }
  return value;
}

std::optional<structured::StructuredScanConfig> structured_config(PyObject* config) {
  if (config == nullptr || config == Py_None) return structured::StructuredScanConfig{};
  return required_config(config, &structured_options, &structured::parse_structured_scan_config);
}

}  // namespace quilbay::py
