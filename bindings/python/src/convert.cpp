// Conversions across the boundary for the text records. A findings argument is copied into core
// records, so the caller may change its list or its records once the call has them.
#include "convert.h"

#include "call.h"
#include "record_object.h"
#include "records.h"
#include "quilbay/scan/scan.h"

namespace quilbay::py {

std::optional<std::vector<Finding>> findings_argument(PyObject* value, const char* function) {
  return records_argument(value, &finding_type, &finding_of, function, "findings", "a sequence of Finding");
}

PyObject* findings_to_list(std::vector<Finding>&& findings) {
  return list_of(findings, [](Finding& f) { return new_finding(std::move(f)); });
}

PyObject* findings_to_list(std::string_view text, Candidates& candidates, const char* failure) {
  std::optional<FindingStream> stream;
  if (!guarded(failure, [&] { return &stream.emplace(text, candidates); })) return nullptr;
  // The class is asked for only when there is a record to make, as each record would.
  PyObject* type = stream->size() > 0 ? finding_type() : nullptr;
  if (stream->size() > 0 && !type) return nullptr;
  const auto size = static_cast<Py_ssize_t>(stream->size());
  PyRef list = PyRef::steal(PyList_New(size));
  if (!list) return nullptr;
  const RecordMaker<FindingRecord> make_record(type);
  for (Py_ssize_t i = 0; i < size; ++i) {
    // Each finding is built in its record's storage: its matched text is made once, never moved.
    const auto record = guarded(failure, [&] {
      return make_record([&] { return FindingRecord(stream->take_scanned(), text); });
    });
    if (!record) return nullptr;
    if (!*record) return nullptr;
    PyList_SetItem(list.get(), i, *record);  // steals the record
  }
  return list.release();
}

PyObject* to_str(std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

PyObject* to_optional_str(const std::optional<std::string>& s) {
  if (!s) Py_RETURN_NONE;
  return to_str(*s);
}

}  // namespace quilbay::py
