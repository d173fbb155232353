// The Python records of the text engine, Transformation and TransformResult: their type objects
// (created once per process) and the copies of core results into them. Neither can be
// constructed from Python.
#ifndef QUILBAY_BINDINGS_TRANSFORM_RECORDS_H_
#define QUILBAY_BINDINGS_TRANSFORM_RECORDS_H_

#include <Python.h>

#include "quilbay/transform/engine.h"

namespace quilbay::py {

// Borrowed type objects, created on first use; null with an exception set if creation failed.
PyObject* transformation_type();
PyObject* transform_result_type();

// New Python records holding the core values (the strategy crosses as its name); null with an
// exception set on failure.
PyObject* new_transformation(Transformation transformation);
PyObject* new_transform_result(TransformResult result);
// The core value of a Transformation record (which may be a view into a TransformResult's).
const Transformation& transformation_of(PyObject* record);

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_TRANSFORM_RECORDS_H_
