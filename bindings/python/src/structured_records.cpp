// The structured record classes and the document conversions. Records are final, immutable
// "builtins.*" classes with identity equality; each attribute read builds new Python objects
// from the stored core values, except `data` of the two results, the one Python object a record
// holds (so those two take part in garbage collection).
#include "structured_records.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>

#include "convert.h"
#include "errors.h"
#include "module.h"
#include "py_ref.h"
#include "quilbay/structured/document.h"
#include "record_object.h"
#include "records.h"
#include "restore_records.h"
#include "transform_records.h"

namespace quilbay::py {
namespace {

using structured::FieldMapping;
using structured::StructuredFinding;
using structured::StructuredRestoration;
using structured::StructuredScanResult;
using structured::StructuredTransformation;

// A structured result: the document read back by json.loads, and the audit records.
template <typename Audit>
struct ResultObject {
  PyObject_HEAD
  PyObject* data;
  std::vector<Audit> audit;
};

template <typename Audit>
int result_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as<ResultObject<Audit>>(self)->data);
  return 0;
}

template <typename Audit>
int result_clear(PyObject* self) {
  Py_CLEAR(as<ResultObject<Audit>>(self)->data);
  return 0;
}

template <typename Audit>
void result_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  result_clear<Audit>(self);
  std::destroy_at(&as<ResultObject<Audit>>(self)->audit);
  free_instance(self);
}

// Every read returns the same object: the result's document is one Python value the caller may
// mutate. After the collector cleared a cycle through it, None stands in.
template <typename Audit>
PyObject* result_data(PyObject* self, void*) {
  PyObject* data = as<ResultObject<Audit>>(self)->data;
  return Py_NewRef(data ? data : Py_None);
}

constexpr unsigned long RECORD_FLAGS = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
constexpr unsigned long NO_CONSTRUCTOR_FLAGS = RECORD_FLAGS | Py_TPFLAGS_DISALLOW_INSTANTIATION;

// ---- FieldMapping ----

const FieldMapping& mapping_of(PyObject* self) { return as<RecordObject<FieldMapping>>(self)->value; }
PyObject* mapping_path(PyObject* self, void*) { return to_str(mapping_of(self).path); }
PyObject* mapping_entity_type(PyObject* self, void*) { return to_str(mapping_of(self).entity_type); }
PyObject* mapping_source(PyObject* self, void*) { return to_str(mapping_of(self).source); }
PyObject* mapping_rule(PyObject* self, void*) { return to_str(mapping_of(self).rule); }

PyGetSetDef FIELD_MAPPING_GETSET[] = {
    {"path", &mapping_path, nullptr, nullptr, nullptr},
    {"entity_type", &mapping_entity_type, nullptr, nullptr, nullptr},
    {"source", &mapping_source, nullptr, nullptr, nullptr},
    {"rule", &mapping_rule, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot FIELD_MAPPING_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<FieldMapping>)},
    {Py_tp_getset, FIELD_MAPPING_GETSET},
    {0, nullptr},
};

PyType_Spec FIELD_MAPPING_SPEC = {
    .name = "builtins.FieldMapping",
    .basicsize = sizeof(RecordObject<FieldMapping>),
    .itemsize = 0,
    .flags = NO_CONSTRUCTOR_FLAGS,
    .slots = FIELD_MAPPING_SLOTS,
};

PyObject* field_mapping_type() {
  static PyObject* type = nullptr;
  return type_from(type, FIELD_MAPPING_SPEC);
}

PyObject* new_field_mapping(const FieldMapping& mapping) { return new_record(field_mapping_type(), FieldMapping(mapping)); }

// ---- StructuredFinding ----

// A StructuredFinding holds its value through a pointer to immutable storage. A record read from
// a scan result shares that result's storage instead of copying five strings per finding; the
// price is that one such record keeps every finding of its result in memory.
using SharedFinding = std::shared_ptr<const StructuredFinding>;

PyObject* structured_finding_type();

PyObject* structured_finding_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* KEYWORDS[] = {"path", "finding", nullptr};
  PyObject* path = nullptr;
  PyObject* finding = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:StructuredFinding", const_cast<char**>(KEYWORDS), &path,
                                   &finding))
    return nullptr;
  if (!PyUnicode_Check(path)) {
    PyErr_SetString(PyExc_TypeError, "StructuredFinding() argument 'path' must be str");
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(path, &size);
  if (!data) return nullptr;
  if (!is_finding(finding)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "StructuredFinding() argument 'finding' must be Finding");
    return nullptr;
  }
  try {
    return new_record(reinterpret_cast<PyObject*>(type),
                      SharedFinding(std::make_shared<const StructuredFinding>(
                          StructuredFinding{std::string(data, static_cast<std::size_t>(size)), finding_of(finding)})));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

const StructuredFinding& structured_finding_of(PyObject* self) { return *record_value<SharedFinding>(self); }
PyObject* structured_finding_path(PyObject* self, void*) { return to_str(structured_finding_of(self).path); }
PyObject* structured_finding_finding(PyObject* self, void*) { return new_finding(structured_finding_of(self).finding); }

PyGetSetDef STRUCTURED_FINDING_GETSET[] = {
    {"path", &structured_finding_path, nullptr, nullptr, nullptr},
    {"finding", &structured_finding_finding, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot STRUCTURED_FINDING_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>("StructuredFinding(path, finding)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(&structured_finding_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<SharedFinding>)},
    {Py_tp_getset, STRUCTURED_FINDING_GETSET},
    {0, nullptr},
};

PyType_Spec STRUCTURED_FINDING_SPEC = {
    .name = "builtins.StructuredFinding",
    .basicsize = sizeof(RecordObject<SharedFinding>),
    .itemsize = 0,
    .flags = RECORD_FLAGS,
    .slots = STRUCTURED_FINDING_SLOTS,
};

PyObject* structured_finding_type() {
  static PyObject* type = nullptr;
  return type_from(type, STRUCTURED_FINDING_SPEC);
}

// ---- StructuredScanResult ----

using SharedScanResult = std::shared_ptr<const StructuredScanResult>;

const SharedScanResult& scan_result_of(PyObject* self) { return record_value<SharedScanResult>(self); }
PyObject* scan_result_mappings(PyObject* self, void*) {
  return list_of(scan_result_of(self)->mappings, &new_field_mapping);
}
PyObject* scan_result_findings(PyObject* self, void*) {
  const SharedScanResult& result = scan_result_of(self);
  PyObject* type = structured_finding_type();
  return list_of(result->findings, [&](const StructuredFinding& finding) {
    return new_record(type, SharedFinding(result, &finding));  // shares, never copies
  });
}

PyGetSetDef SCAN_RESULT_GETSET[] = {
    {"mappings", &scan_result_mappings, nullptr, nullptr, nullptr},
    {"findings", &scan_result_findings, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot SCAN_RESULT_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<SharedScanResult>)},
    {Py_tp_getset, SCAN_RESULT_GETSET},
    {0, nullptr},
};

PyType_Spec SCAN_RESULT_SPEC = {
    .name = "builtins.StructuredScanResult",
    .basicsize = sizeof(RecordObject<SharedScanResult>),
    .itemsize = 0,
    .flags = NO_CONSTRUCTOR_FLAGS,
    .slots = SCAN_RESULT_SLOTS,
};

PyObject* structured_scan_result_type() {
  static PyObject* type = nullptr;
  return type_from(type, SCAN_RESULT_SPEC);
}

// ---- StructuredTransformation ----

const StructuredTransformation& structured_transformation_of(PyObject* self) {
  return as<RecordObject<StructuredTransformation>>(self)->value;
}
PyObject* structured_transformation_path(PyObject* self, void*) {
  return to_str(structured_transformation_of(self).path);
}
PyObject* structured_transformation_transformation(PyObject* self, void*) {
  return new_transformation(structured_transformation_of(self).transformation);
}

PyGetSetDef STRUCTURED_TRANSFORMATION_GETSET[] = {
    {"path", &structured_transformation_path, nullptr, nullptr, nullptr},
    {"transformation", &structured_transformation_transformation, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot STRUCTURED_TRANSFORMATION_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<StructuredTransformation>)},
    {Py_tp_getset, STRUCTURED_TRANSFORMATION_GETSET},
    {0, nullptr},
};

PyType_Spec STRUCTURED_TRANSFORMATION_SPEC = {
    .name = "builtins.StructuredTransformation",
    .basicsize = sizeof(RecordObject<StructuredTransformation>),
    .itemsize = 0,
    .flags = NO_CONSTRUCTOR_FLAGS,
    .slots = STRUCTURED_TRANSFORMATION_SLOTS,
};

PyObject* structured_transformation_type() {
  static PyObject* type = nullptr;
  return type_from(type, STRUCTURED_TRANSFORMATION_SPEC);
}

PyObject* new_structured_transformation(const StructuredTransformation& item) {
  return new_record(structured_transformation_type(), StructuredTransformation(item));
}

// ---- StructuredTransformResult ----

using TransformResultObject = ResultObject<StructuredTransformation>;

PyObject* transform_result_transformations(PyObject* self, void*) {
  return list_of(as<TransformResultObject>(self)->audit, &new_structured_transformation);
}

PyGetSetDef TRANSFORM_RESULT_GETSET[] = {
    {"data", &result_data<StructuredTransformation>, nullptr, nullptr, nullptr},
    {"transformations", &transform_result_transformations, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot TRANSFORM_RESULT_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&result_dealloc<StructuredTransformation>)},
    {Py_tp_traverse, reinterpret_cast<void*>(&result_traverse<StructuredTransformation>)},
    {Py_tp_clear, reinterpret_cast<void*>(&result_clear<StructuredTransformation>)},
    {Py_tp_getset, TRANSFORM_RESULT_GETSET},
    {0, nullptr},
};

PyType_Spec TRANSFORM_RESULT_SPEC = {
    .name = "builtins.StructuredTransformResult",
    .basicsize = sizeof(TransformResultObject),
    .itemsize = 0,
    .flags = NO_CONSTRUCTOR_FLAGS | Py_TPFLAGS_HAVE_GC,
    .slots = TRANSFORM_RESULT_SLOTS,
};

PyObject* structured_transform_result_type() {
  static PyObject* type = nullptr;
  return type_from(type, TRANSFORM_RESULT_SPEC);
}

// ---- StructuredRestoration ----

const StructuredRestoration& structured_restoration_of(PyObject* self) {
  return as<RecordObject<StructuredRestoration>>(self)->value;
}
PyObject* structured_restoration_path(PyObject* self, void*) { return to_str(structured_restoration_of(self).path); }
PyObject* structured_restoration_restoration(PyObject* self, void*) {
  return new_restoration(structured_restoration_of(self).restoration);
}

PyGetSetDef STRUCTURED_RESTORATION_GETSET[] = {
    {"path", &structured_restoration_path, nullptr, nullptr, nullptr},
    {"restoration", &structured_restoration_restoration, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot STRUCTURED_RESTORATION_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<StructuredRestoration>)},
    {Py_tp_getset, STRUCTURED_RESTORATION_GETSET},
    {0, nullptr},
};

PyType_Spec STRUCTURED_RESTORATION_SPEC = {
    .name = "builtins.StructuredRestoration",
    .basicsize = sizeof(RecordObject<StructuredRestoration>),
    .itemsize = 0,
    .flags = NO_CONSTRUCTOR_FLAGS,
    .slots = STRUCTURED_RESTORATION_SLOTS,
};

PyObject* structured_restoration_type() {
  static PyObject* type = nullptr;
  return type_from(type, STRUCTURED_RESTORATION_SPEC);
}

PyObject* new_structured_restoration(const StructuredRestoration& item) {
  return new_record(structured_restoration_type(), StructuredRestoration(item));
}

// ---- StructuredRestoreResult ----

using RestoreResultObject = ResultObject<StructuredRestoration>;

PyObject* restore_result_restorations(PyObject* self, void*) {
  return list_of(as<RestoreResultObject>(self)->audit, &new_structured_restoration);
}

PyGetSetDef RESTORE_RESULT_GETSET[] = {
    {"data", &result_data<StructuredRestoration>, nullptr, nullptr, nullptr},
    {"restorations", &restore_result_restorations, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot RESTORE_RESULT_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&result_dealloc<StructuredRestoration>)},
    {Py_tp_traverse, reinterpret_cast<void*>(&result_traverse<StructuredRestoration>)},
    {Py_tp_clear, reinterpret_cast<void*>(&result_clear<StructuredRestoration>)},
    {Py_tp_getset, RESTORE_RESULT_GETSET},
    {0, nullptr},
};

PyType_Spec RESTORE_RESULT_SPEC = {
    .name = "builtins.StructuredRestoreResult",
    .basicsize = sizeof(RestoreResultObject),
    .itemsize = 0,
    .flags = NO_CONSTRUCTOR_FLAGS | Py_TPFLAGS_HAVE_GC,
    .slots = RESTORE_RESULT_SLOTS,
};

PyObject* structured_restore_result_type() {
  static PyObject* type = nullptr;
  return type_from(type, RESTORE_RESULT_SPEC);
}

// ---- document conversions ----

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

// json.loads of the document's compact text: a new Python tree sharing nothing with any input.
PyObject* load_document(const Json& document) {
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  std::string text;
  try {
    text = structured::write_document_json(document);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  PyRef str = PyRef::steal(to_str(text));
  if (!str) return nullptr;
  return PyObject_CallMethod(json.get(), "loads", "O", str.get());
}

template <typename Audit>
PyObject* new_result(PyObject* type, const Json& document, std::vector<Audit>&& audit) {
  if (!type) return nullptr;
  PyRef data = PyRef::steal(load_document(document));
  if (!data) return nullptr;
  PyObject* self = allocate_instance(type);
  if (!self) return nullptr;
  auto* object = as<ResultObject<Audit>>(self);
  object->data = data.release();
  std::construct_at(&object->audit, std::move(audit));
  return self;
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
// borrowed references it holds stay valid.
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

enum class Route { direct, text, failed };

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
  const auto value = structured_options(config);
  if (!value) return std::nullopt;
  auto parsed = structured::parse_structured_scan_config(*value);
  if (!parsed) {
    raise(parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::optional<std::vector<StructuredFinding>> structured_findings_argument(PyObject* findings, const char* function) {
  const auto refuse = [&]() -> std::nullopt_t {
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_TypeError, "%s() argument 'findings' must be a sequence of StructuredFinding", function);
    return std::nullopt;
  };
  if (!PyList_Check(findings) && !PyTuple_Check(findings)) return refuse();
  PyRef items = PyRef::steal(PySequence_Tuple(findings));
  if (!items) return std::nullopt;
  PyObject* type = structured_finding_type();
  if (!type) return std::nullopt;
  const Py_ssize_t size = PyTuple_Size(items.get());
  std::vector<StructuredFinding> out;
  out.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyTuple_GetItem(items.get(), i);
    if (!PyObject_TypeCheck(item, reinterpret_cast<PyTypeObject*>(type))) return refuse();
    out.push_back(structured_finding_of(item));
  }
  return out;
}

PyObject* field_mappings_to_list(std::vector<FieldMapping>&& mappings) { return list_of(mappings, &new_field_mapping); }

PyObject* new_structured_scan_result(StructuredScanResult&& result) {
  try {
    return new_record(structured_scan_result_type(),
                      SharedScanResult(std::make_shared<const StructuredScanResult>(std::move(result))));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyObject* structured_transform_result(structured::StructuredTransformResult&& result) {
  return new_result(structured_transform_result_type(), result.data, std::move(result.transformations));
}

PyObject* structured_restore_result(structured::StructuredRestoreResult&& result) {
  return new_result(structured_restore_result_type(), result.data, std::move(result.restorations));
}

int add_structured_classes(PyObject* module) {
  struct Row {
    const char* name;
    PyObject* (*type)();
  };
  static const Row ROWS[] = {
      {"FieldMapping", &field_mapping_type},
      {"StructuredFinding", &structured_finding_type},
      {"StructuredScanResult", &structured_scan_result_type},
      {"StructuredTransformation", &structured_transformation_type},
      {"StructuredTransformResult", &structured_transform_result_type},
      {"StructuredRestoration", &structured_restoration_type},
      {"StructuredRestoreResult", &structured_restore_result_type},
  };
  for (const auto& row : ROWS) {
    PyObject* type = row.type();
    if (!type || PyModule_AddObjectRef(module, row.name, type) < 0) return -1;
  }
  return 0;
}

}  // namespace quilbay::py
