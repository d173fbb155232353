// Every conversion of values between Python and JSON: configuration values, the documents of the
// structured functions in both directions, and JSON text read back into Python. Documents cross
// through the interpreter's own json module (or a walk that gives the same result); nothing here
// recurses on the nesting depth of a caller's document.
#ifndef QUILBAY_BINDINGS_DOCUMENTS_H_
#define QUILBAY_BINDINGS_DOCUMENTS_H_

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "py_ref.h"
#include "quilbay/config/json_fields.h"
#include "quilbay/structured/document.h"
#include "quilbay/structured/field_mapping.h"

namespace quilbay::py {

// A Python configuration value as a JSON value; `path` is its JSON Pointer inside the argument.
// Raises QuilBayConfigurationError and returns nothing when the value is not JSON-compatible.
std::optional<Json> py_to_json(PyObject* value, const std::string& path);

// A caller's document as a core document: the shape check (dict with str keys, list, None, bool,
// int, str, float; shared and cyclic containers examined once), json.dumps(allow_nan=False), then
// the core's document reader. Raises the invalid-data QuilBayConfigurationError (path "/data") or
// the reader's error; a failure to import json propagates. Returns nothing with the exception set.
std::optional<Json> structured_data(PyObject* data);

// The string leaves of a caller's document, with whatever they borrow from kept alive: the str
// objects of the caller's tree, or the core document the text route built.
struct DocumentLeaves {
  PyRef kept;
  std::unique_ptr<Json> document;
  structured::Leaves leaves;
};

// structured_data's conversion and checks, straight to the leaves: the same document, the same
// errors, without building the document when the tree is made of the exact built-in types.
std::optional<DocumentLeaves> structured_leaves(PyObject* data);

// Where one string leaf sits in a DocumentCopy's tree: a dict member (`key`) or a list item.
struct LeafSlot {
  PyObject* container;  // borrowed from the copy
  PyObject* key;        // borrowed from the copy; null for a list item
  Py_ssize_t index;     // the list position
};

// A caller's document taken apart for a rewrite: its leaves, and a private copy of its tree
// (new dicts with keys in ascending order, new lists, new numbers; the caller's own str objects)
// that is what json.loads would read from the document's text, in which slots[i] holds leaf i.
struct DocumentCopy {
  DocumentLeaves leaves;
  PyRef data;
  std::vector<LeafSlot> slots;
};

// structured_leaves with the copy, when the tree is made of the exact built-in types and neither
// json.dumps nor json.loads was replaced. False with an exception set when the document is
// refused; true with `out` empty when only the text route can decide (the caller takes it).
bool structured_copy(PyObject* data, std::optional<DocumentCopy>& out);

// A structured `config` or `context` argument as JSON: structured_data with every failure
// replaced by QuilBayConfigurationError "structured request options must be JSON-compatible" at
// the empty path.
std::optional<Json> structured_options(PyObject* options);

// The structured scan configuration of an optional argument: defaults for null or None,
// otherwise structured_options and the core parser, whose error is raised through privacy_error.
std::optional<structured::StructuredScanConfig> structured_config(PyObject* config);

// json.loads of the document's compact text: a new Python tree sharing nothing with any input,
// whose dicts list their keys in ascending order. Built directly, without the text, when
// json.loads is the stock one. Null with an exception set on failure (an import or loads failure
// propagates).
PyObject* load_document(const Json& document);

// json.loads(text); null with the import's or loads's exception set on failure.
PyObject* load_json_text(std::string_view text);

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_DOCUMENTS_H_
