// The text record classes TextRange and Finding: their type objects (created once per process)
// and the copies between them and the core records.
#ifndef QUILBAY_BINDINGS_RECORDS_H_
#define QUILBAY_BINDINGS_RECORDS_H_

#include <Python.h>

#include "quilbay/findings/finding.h"

namespace quilbay::py {

// Borrowed type objects, created on first use; null with an exception set if creation failed.
PyObject* text_range_type();
PyObject* finding_type();

// New Python records holding copies of the core values; null with an exception set on failure.
PyObject* new_text_range(TextRange range);
PyObject* new_finding(Finding&& finding);

// True iff `object` is a Finding instance.
bool is_finding(PyObject* object);
// The core record inside a Finding instance. REQUIRES: is_finding(object).
const Finding& finding_of(PyObject* object);

// tp_richcompare of the records with equality: EQ with an instance of the same type asks
// `equal`; NE is the negation of EQ as Python evaluates it (so the other operand's equality is
// honoured); anything else is NotImplemented.
PyObject* record_richcompare(PyObject* self, PyObject* other, int op, bool (*equal)(PyObject*, PyObject*));

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_RECORDS_H_
