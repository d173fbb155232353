// The structured record classes. Records are final, immutable "builtins.*" classes with identity
// equality; each attribute read builds new Python objects from the stored core values, except
// `data` of the two results, the one Python object a record holds (so those two take part in
// garbage collection).
#include "structured_records.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "call.h"
#include "convert.h"
#include "documents.h"
#include "errors.h"
#include "module.h"
#include "pickling.h"
#include "py_ref.h"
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
  // The Python header must come first, because Python hands the object around as a PyObject
  // pointer and as<> turns that pointer back into this struct.
  PyObject_HEAD
  PyObject* data;
  // Python allocates the instance as raw memory and runs no C++ constructor or destructor on it.
  // So result_holding constructs this vector in place and result_dealloc destroys it by hand.
  std::vector<Audit> audit;
};

template <typename Audit>
int result_traverse(PyObject* self, visitproc visit, void* arg) {
  // An instance of a heap type owns a reference to its type, so the collector has to see that
  // reference as well as `data`. The audit entries are core values without Python references and
  // need no visit.
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as<ResultObject<Audit>>(self)->data);
  return 0;
}

template <typename Audit>
int result_clear(PyObject* self) {
  // Dropping `data` is enough to break a cycle, since it is the only reference that Python code
  // can point back at the result. Py_CLEAR sets the field to null before it releases the object,
  // so code run by that release, or a later read, finds null and not a dying object.
  Py_CLEAR(as<ResultObject<Audit>>(self)->data);
  return 0;
}

template <typename Audit>
void result_dealloc(PyObject* self) {
  // Untracking comes first. The steps below can run Python code and start a collection, which must
  // not traverse an object that is half torn down.
  PyObject_GC_UnTrack(self);
  result_clear<Audit>(self);
  // The vector is destroyed before the memory goes back to Python; without this call the entries
  // and their strings would leak.
  std::destroy_at(&as<ResultObject<Audit>>(self)->audit);
  free_instance(self);
}

// Every read returns the same object: the result's document is one Python value the caller may
// mutate. After the collector cleared a cycle through it, None stands in.
template <typename Audit>
PyObject* result_data(PyObject* self, void*) {
  PyObject* data = as<ResultObject<Audit>>(self)->data;
  // The getter returns a new reference and the record keeps its own. The null case is what
  // result_clear leaves behind.
  return Py_NewRef(data ? data : Py_None);
}

// A new result of `type` holding the Python document `data` and the audit records.
template <typename Audit>
PyObject* result_holding(PyObject* type, PyRef data, std::vector<Audit>&& audit) {
  // Either argument may arrive null from a step that failed, with its exception already set, so
  // callers can pass results straight in and this function just passes the failure on.
  if (!type || !data) return nullptr;
  PyObject* self = allocate_instance(type);
  // On this path `data` still belongs to the PyRef, which releases it.
  if (!self) return nullptr;
  auto* object = as<ResultObject<Audit>>(self);
  // Ownership moves from the PyRef to the record here. Nothing after this line can fail, because
  // moving a vector does not throw, so no half-built result is ever left to clean up.
  object->data = data.release();
  std::construct_at(&object->audit, std::move(audit));
  return self;
}

// A new result of `type` holding the document read back by json.loads and the audit records.
template <typename Audit>
PyObject* new_result(PyObject* type, const Json& document, std::vector<Audit>&& audit) {
  // The type is checked before the document is loaded. result_holding would notice the null too,
  // but only after load_document had run with an exception already pending.
  if (!type) return nullptr;
  return result_holding(type, PyRef::steal(load_document(document)), std::move(audit));
}

// A new record of `Type()` holding a copy of `value`: the records a result lists are copies, so
// the result stays as it was whatever the caller does with them.
template <typename Value, PyObject* (*Type)()>
PyObject* copy_record(const Value& value) {
  return new_record(Type(), Value(value));
}

// The audit list of a result, as records of `Type()`.
template <typename Audit, PyObject* (*Type)()>
PyObject* result_audit(PyObject* self, void*) {
  // Each read makes a new list of new records. As records compare by identity,
  // result.transformations[0] == result.transformations[0] is False; a caller who needs stable
  // objects should keep the list from one read.
  return list_of(as<ResultObject<Audit>>(self)->audit, &copy_record<Audit, Type>);
}

// The attributes of an audit entry, which pairs a document path with the text record in the
// member `Item`, read through `NewItem`.
template <typename Entry>
PyObject* entry_path(PyObject* self, void*) {
  return to_str(record_value<Entry>(self).path);
}
template <typename Entry, auto Item, auto NewItem>
PyObject* entry_item(PyObject* self, void*) {
  // `Item` is a pointer to member, so one template serves both kinds of entry: `transformation`
  // for StructuredTransformation and `restoration` for StructuredRestoration.
  return NewItem(record_value<Entry>(self).*Item);
}

// Py_TPFLAGS_BASETYPE is left out, which is what makes the classes final, and the immutable flag
// stops Python code from setting attributes on the class itself.
constexpr unsigned long RECORD_FLAGS = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
// Without the extra flag a heap type would inherit object's constructor, and calling the class
// would give an instance whose C++ value was never constructed. Every getter and the deallocator
// rely on that value being there.
constexpr unsigned long NO_CONSTRUCTOR_FLAGS = RECORD_FLAGS | Py_TPFLAGS_DISALLOW_INSTANTIATION;

// ---- FieldMapping ----

const FieldMapping& mapping_of(PyObject* self) { return record_value<FieldMapping>(self); }
PyObject* mapping_path(PyObject* self, void*) { return to_str(mapping_of(self).path); }
PyObject* mapping_entity_type(PyObject* self, void*) { return to_str(mapping_of(self).entity_type); }
PyObject* mapping_source(PyObject* self, void*) { return to_str(mapping_of(self).source); }
PyObject* mapping_rule(PyObject* self, void*) { return to_str(mapping_of(self).rule); }

// The null after each getter is the missing setter, so assigning to the attribute raises
// AttributeError. The all-null row ends the table.
PyGetSetDef FIELD_MAPPING_GETSET[] = {
    {"path", &mapping_path, nullptr, nullptr, nullptr},
    {"entity_type", &mapping_entity_type, nullptr, nullptr, nullptr},
    {"source", &mapping_source, nullptr, nullptr, nullptr},
    {"rule", &mapping_rule, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The type given to record_dealloc must be the one in the spec's basicsize below, since the
// deallocator destroys the stored value as that type.
PyType_Slot FIELD_MAPPING_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<FieldMapping>)},
    {Py_tp_getset, FIELD_MAPPING_GETSET},
    {0, nullptr},
};

// The part of the name before the last dot becomes __module__, here "builtins". The C++ value lies
// inside the instance, so basicsize covers the whole RecordObject. The class needs no garbage
// collection flag because its value holds no Python references.
PyType_Spec FIELD_MAPPING_SPEC = {
    .name = "builtins.FieldMapping",
    .basicsize = sizeof(RecordObject<FieldMapping>),
    .itemsize = 0,
    .flags = NO_CONSTRUCTOR_FLAGS,
    .slots = FIELD_MAPPING_SLOTS,
};

PyObject* field_mapping_type() {
  // Each class has its own static, null until type_from has made the type. Two classes must not
  // share one, or the second would be given the type of the first.
  static PyObject* type = nullptr;
  return type_from(type, FIELD_MAPPING_SPEC);
}

// This is a plain function pointer, so it can be handed to list_of as well as called directly when
// a mapping is unpickled.
constexpr auto new_field_mapping = &copy_record<FieldMapping, &field_mapping_type>;

// ---- StructuredFinding ----

// A StructuredFinding holds its value through a pointer to immutable storage. A record read from
// a scan result shares that result's storage instead of copying five strings per finding; the
// price is that one such record keeps every finding of its result in memory.
using SharedFinding = std::shared_ptr<const StructuredFinding>;

PyObject* structured_finding_type();

// The value is set in tp_new and there is no initializer of its own, so a record never exists
// without its path and finding and cannot be filled a second time.
PyObject* structured_finding_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* path = nullptr;
  PyObject* finding = nullptr;
  if (!bind_arguments(args, kwargs, "OO:StructuredFinding", {"path", "finding"}, path, finding)) return nullptr;
  const auto path_text = str_argument(path, "StructuredFinding", "path");
  if (!path_text) return nullptr;
  if (!is_finding(finding)) {
    // is_finding can say no with an exception already set, and that error must reach the caller.
    // The type error is raised only when the object was checked properly and is simply not a
    // Finding.
    if (!PyErr_Occurred()) argument_type_error("StructuredFinding", "finding", "Finding");
    return nullptr;
  }
  // Copying the strings and making the shared storage can throw bad_alloc. A C++ exception must
  // not travel through the interpreter's C frames, so it becomes a MemoryError here.
  try {
    // A record made from Python owns storage for just this one finding, unlike a record read from
    // a scan result.
    return new_record(reinterpret_cast<PyObject*>(type),
                      SharedFinding(std::make_shared<const StructuredFinding>(
                          StructuredFinding{std::string(*path_text), finding_of(finding)})));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

// Both kinds of storage look the same from here on. The pointer is never null, since it comes
// either from make_shared or from the address of a finding in a live result.
const StructuredFinding& structured_finding_of(PyObject* self) { return *record_value<SharedFinding>(self); }
PyObject* structured_finding_path(PyObject* self, void*) { return to_str(structured_finding_of(self).path); }
PyObject* structured_finding_finding(PyObject* self, void*) {
  return new_finding(Finding(structured_finding_of(self).finding));
}

PyGetSetDef STRUCTURED_FINDING_GETSET[] = {
    {"path", &structured_finding_path, nullptr, nullptr, nullptr},
    {"finding", &structured_finding_finding, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python reads the doc string up to the "--" line as the call signature, which is what
// inspect.signature shows. tp_new is set here because this class alone can be constructed from
// Python.
PyType_Slot STRUCTURED_FINDING_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>("StructuredFinding(path, finding)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(&structured_finding_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<SharedFinding>)},
    {Py_tp_getset, STRUCTURED_FINDING_GETSET},
    {0, nullptr},
};

// RECORD_FLAGS, not NO_CONSTRUCTOR_FLAGS: the transform function takes findings as an argument, so
// callers must be able to make their own.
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

// This returns the shared pointer and not the result behind it, because the findings getter needs
// the pointer to give its records a share in the ownership.
const SharedScanResult& scan_result_of(PyObject* self) { return record_value<SharedScanResult>(self); }
PyObject* scan_result_mappings(PyObject* self, void*) {
  // Mappings are copied one by one into records, so unlike findings they do not keep the scan
  // result in memory.
  return list_of(scan_result_of(self)->mappings, new_field_mapping);
}
PyObject* scan_result_findings(PyObject* self, void*) {
  const SharedScanResult& result = scan_result_of(self);
  // The maker is set up once for the class and reused for the whole list. It is given a function
  // that builds the value, not the value itself.
  const RecordMaker<SharedFinding> make_record(structured_finding_type());
  return list_of(result->findings, [&](const StructuredFinding& finding) {
    // This is the aliasing constructor of shared_ptr: it points at one finding but counts as an
    // owner of the whole result. Listing three findings adds three owners and copies no strings.
    // It relies on the result being const, as a growing vector would move its elements and leave
    // the pointers dangling.
    return make_record([&] { return SharedFinding(result, &finding); });  // shares, never copies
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

// new_structured_scan_result and the unpickling table both get the class through this function, so
// a rebuilt result has the same class as a fresh one.
PyObject* structured_scan_result_type() {
  static PyObject* type = nullptr;
  return type_from(type, SCAN_RESULT_SPEC);
}

// ---- StructuredTransformation ----

PyGetSetDef STRUCTURED_TRANSFORMATION_GETSET[] = {
    {"path", &entry_path<StructuredTransformation>, nullptr, nullptr, nullptr},
    {"transformation",
     &entry_item<StructuredTransformation, &StructuredTransformation::transformation, &new_transformation>, nullptr,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot STRUCTURED_TRANSFORMATION_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<StructuredTransformation>)},
    {Py_tp_getset, STRUCTURED_TRANSFORMATION_GETSET},
    {0, nullptr},
};

// The entry is stored by value and copied from its result, so the record stays valid after the
// result is gone.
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

// ---- StructuredTransformResult ----

PyGetSetDef TRANSFORM_RESULT_GETSET[] = {
    {"data", &result_data<StructuredTransformation>, nullptr, nullptr, nullptr},
    {"transformations", &result_audit<StructuredTransformation, &structured_transformation_type>, nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Traverse, clear and dealloc must be instantiated for the same audit type as the spec's
// basicsize, because each of them finds its fields through ResultObject of that type.
PyType_Slot TRANSFORM_RESULT_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&result_dealloc<StructuredTransformation>)},
    {Py_tp_traverse, reinterpret_cast<void*>(&result_traverse<StructuredTransformation>)},
    {Py_tp_clear, reinterpret_cast<void*>(&result_clear<StructuredTransformation>)},
    {Py_tp_getset, TRANSFORM_RESULT_GETSET},
    {0, nullptr},
};

// The collector is needed because the caller may change `data`. After result.data["self"] = result
// the two refer to each other, and reference counts alone would never free them. A type with this
// flag must supply the traverse slot.
PyType_Spec TRANSFORM_RESULT_SPEC = {
    .name = "builtins.StructuredTransformResult",
    .basicsize = sizeof(ResultObject<StructuredTransformation>),
    .itemsize = 0,
    .flags = NO_CONSTRUCTOR_FLAGS | Py_TPFLAGS_HAVE_GC,
    .slots = TRANSFORM_RESULT_SLOTS,
};

PyObject* structured_transform_result_type() {
  static PyObject* type = nullptr;
  return type_from(type, TRANSFORM_RESULT_SPEC);
}

// ---- StructuredRestoration ----

PyGetSetDef STRUCTURED_RESTORATION_GETSET[] = {
    {"path", &entry_path<StructuredRestoration>, nullptr, nullptr, nullptr},
    {"restoration", &entry_item<StructuredRestoration, &StructuredRestoration::restoration, &new_restoration>, nullptr,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// These tables repeat the StructuredTransformation ones for restorations; a change to how one kind
// of entry is stored usually belongs in both.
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

// ---- StructuredRestoreResult ----

PyGetSetDef RESTORE_RESULT_GETSET[] = {
    {"data", &result_data<StructuredRestoration>, nullptr, nullptr, nullptr},
    {"restorations", &result_audit<StructuredRestoration, &structured_restoration_type>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The same three collector functions as for transform results, instantiated for
// StructuredRestoration.
PyType_Slot RESTORE_RESULT_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&result_dealloc<StructuredRestoration>)},
    {Py_tp_traverse, reinterpret_cast<void*>(&result_traverse<StructuredRestoration>)},
    {Py_tp_clear, reinterpret_cast<void*>(&result_clear<StructuredRestoration>)},
    {Py_tp_getset, RESTORE_RESULT_GETSET},
    {0, nullptr},
};

PyType_Spec RESTORE_RESULT_SPEC = {
    .name = "builtins.StructuredRestoreResult",
    .basicsize = sizeof(ResultObject<StructuredRestoration>),
    .itemsize = 0,
    .flags = NO_CONSTRUCTOR_FLAGS | Py_TPFLAGS_HAVE_GC,
    .slots = RESTORE_RESULT_SLOTS,
};

PyObject* structured_restore_result_type() {
  static PyObject* type = nullptr;
  return type_from(type, RESTORE_RESULT_SPEC);
}

}  // namespace

// Findings read from a scan and findings made in Python are both accepted, as the accessor looks
// through the shared pointer. The returned vector holds copies, so a later change to the caller's
// list does not reach the core call.
std::optional<std::vector<StructuredFinding>> structured_findings_argument(PyObject* findings, const char* function) {
  return records_argument(findings, &structured_finding_type, &structured_finding_of, function, "findings",
                          "a sequence of StructuredFinding");
}

PyObject* field_mappings_to_list(std::vector<FieldMapping>&& mappings) { return list_of(mappings, new_field_mapping); }

PyObject* new_structured_scan_result(StructuredScanResult&& result) {
  try {
    // The result is moved into shared storage and is const from then on, which the finding records
    // that point into it depend on.
    return new_record(structured_scan_result_type(),
                      SharedScanResult(std::make_shared<const StructuredScanResult>(std::move(result))));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyObject* structured_transform_result(structured::StructuredTransformResult&& result) {
  // Only the audit vector is moved out. The core document is read by reference and turned into a
  // Python object by new_result.
  return new_result(structured_transform_result_type(), result.data, std::move(result.transformations));
}

PyObject* copied_transform_result(DocumentCopy&& copy, structured::LeafRewrites&& rewrites) {
  // Reserved: every growth step would move all the records made so far again.
  std::size_t total = 0;
  // Counts the records over all rewritten leaves: leaves with 2, 0 and 3 transformations give a
  // total of 5.
  for (const TransformResult& rewritten : rewrites.rewritten) total += rewritten.transformations.size();
  std::vector<StructuredTransformation> transformations;
  transformations.reserve(total);
  // The two vectors run in parallel: rewritten[k] is the outcome for selected[k]. The number in
  // leaf.leaf is a different index, the leaf's position among all leaves of the document, and it
  // finds the slot.
  for (std::size_t k = 0; k < rewrites.selected.size(); ++k) {
    structured::SelectedLeaf& leaf = rewrites.selected[k];
    TransformResult& rewritten = rewrites.rewritten[k];
    // An index past the slots would mean that the scan and the copy disagree about the document.
    // It is reported as an internal error before the slot is read.
    if (leaf.leaf >= copy.slots.size()) return raise(internal_error("structured field disappeared"));
    const LeafSlot& slot = copy.slots[leaf.leaf];
    PyRef text = PyRef::steal(to_str(rewritten.text));
    if (!text) return nullptr;
    // A slot with a key lies in a dict and one without lies in a list, at slot.index. The two
    // calls treat ownership differently: PyDict_SetItem takes a reference of its own, so `text`
    // still releases its one, while PyList_SetItem takes over the reference even when it fails, so
    // it must be released to it beforehand.
    if (slot.key != nullptr) {
      if (PyDict_SetItem(slot.container, slot.key, text.get()) < 0) return nullptr;
    } else if (PyList_SetItem(slot.container, slot.index, text.release()) < 0) {  // steals `text`
      return nullptr;
    }
    // The leaf's path is copied into each record but the last, which takes it.
    auto& own = rewritten.transformations;
    // With three transformations on a leaf, records 0 and 1 copy the path and record 2 takes it.
    // leaf.path must not be used after this loop. A leaf without transformations adds no record,
    // but its text has still been put in place above.
    for (std::size_t i = 0; i < own.size(); ++i)
      transformations.push_back({i + 1 < own.size() ? leaf.path : std::move(leaf.path), std::move(own[i])});
  }
  // The copy becomes the result's document only now, with every slot filled. A failure in the loop
  // returns null, so a partly rewritten document never reaches the caller.
  return result_holding(structured_transform_result_type(), std::move(copy.data), std::move(transformations));
}

PyObject* structured_restore_result(structured::StructuredRestoreResult&& result) {
  return new_result(structured_restore_result_type(), result.data, std::move(result.restorations));
}

namespace {

// The values are read by position, in the order of the attribute names that
// structured_pickled_classes lists for the class. Changing one order without the other would put
// values in the wrong fields.
PyObject* rebuild_field_mapping(PyObject* values) {
  FieldMapping m;
  if (!read_values(values, as_str(m.path), as_str(m.entity_type), as_str(m.source), as_str(m.rule))) return nullptr;
  return new_field_mapping(m);
}

PyObject* rebuild_scan_result(PyObject* values) {
  StructuredScanResult r;
  // The findings are copied out of their records into the new result, which then owns them all.
  // Records read from it share this new storage and not the storage of the pickled records.
  if (!read_values(values, as_records(&field_mapping_type, &mapping_of, r.mappings),
                   as_records(&structured_finding_type, &structured_finding_of, r.findings)))
    return nullptr;
  return new_structured_scan_result(std::move(r));
}

// An audit entry: the path and the text record it pairs with it.
template <typename Entry, auto Item, PyObject* (*EntryType)(), PyObject* (*ItemType)(), auto ValueOf>
PyObject* rebuild_entry(PyObject* values) {
  // The entry is a plain core value that read_values fills in place. It becomes a record only if
  // both parts were read, so a bad pickle leaves nothing half-built.
  Entry entry;
  if (!read_values(values, as_str(entry.path), as_record(ItemType, ValueOf, entry.*Item)))
    return nullptr;
  return new_record(EntryType(), std::move(entry));
}

// A transform or restore result around the unpickled document itself.
template <typename Audit, PyObject* (*ResultType)(), PyObject* (*AuditType)()>
PyObject* rebuild_result(PyObject* values) {
  // The document is kept as the Python object that was unpickled and does not go through
  // load_document again, which is why this calls result_holding and not new_result.
  PyRef data;
  std::vector<Audit> audit;
  if (!read_values(values, as_object(data), as_records(AuditType, &record_value<Audit>, audit))) return nullptr;
  return result_holding(ResultType(), std::move(data), std::move(audit));
}

}  // namespace

// Each row gives the class name, its type function, its attributes in pickling order and the
// function that rebuilds it. StructuredFinding has no rebuild function; it is also the one class
// Python can construct, and its constructor takes the same two values in the same order. A new
// field must be added to the names and to the rebuild function together.
std::vector<PickledClass> structured_pickled_classes() {
  return {
      {"FieldMapping", &field_mapping_type, {"path", "entity_type", "source", "rule"}, &rebuild_field_mapping},
      {"StructuredFinding", &structured_finding_type, {"path", "finding"}, nullptr},
      {"StructuredScanResult", &structured_scan_result_type, {"mappings", "findings"}, &rebuild_scan_result},
      {"StructuredTransformation", &structured_transformation_type, {"path", "transformation"},
       &rebuild_entry<StructuredTransformation, &StructuredTransformation::transformation,
                      &structured_transformation_type, &transformation_type, &transformation_of>},
      {"StructuredTransformResult", &structured_transform_result_type, {"data", "transformations"},
       &rebuild_result<StructuredTransformation, &structured_transform_result_type, &structured_transformation_type>},
      {"StructuredRestoration", &structured_restoration_type, {"path", "restoration"},
       &rebuild_entry<StructuredRestoration, &StructuredRestoration::restoration, &structured_restoration_type,
                      &restoration_type, &record_value<Restoration>>},
      {"StructuredRestoreResult", &structured_restore_result_type, {"data", "restorations"},
       &rebuild_result<StructuredRestoration, &structured_restore_result_type, &structured_restoration_type>},
  };
}

// These are the same seven classes, in the same order, as in structured_pickled_classes; a new
// record class that should also be picklable needs an entry in both lists.
int add_structured_classes(PyObject* module) {
  return add_classes(module, {{"FieldMapping", &field_mapping_type},
                              {"StructuredFinding", &structured_finding_type},
                              {"StructuredScanResult", &structured_scan_result_type},
                              {"StructuredTransformation", &structured_transformation_type},
                              {"StructuredTransformResult", &structured_transform_result_type},
                              {"StructuredRestoration", &structured_restoration_type},
                              {"StructuredRestoreResult", &structured_restore_result_type}});
}

}  // namespace quilbay::py
