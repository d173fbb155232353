// The Python records of restoration, Restoration and RestoreResult: type objects (created once per
// process) and copies of core results into them. Neither can be constructed from Python; both
// compare by identity.
#ifndef QUILBAY_BINDINGS_RESTORE_RECORDS_H_
#define QUILBAY_BINDINGS_RESTORE_RECORDS_H_

#include <Python.h>

#include "quilbay/tokens/restore.h"

namespace quilbay::py {

PyObject* restoration_type();
PyObject* restore_result_type();

// New records holding the core values; null with an exception set on failure.
PyObject* new_restoration(Restoration restoration);
PyObject* new_restore_result(RestoreResult result);

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_RESTORE_RECORDS_H_
