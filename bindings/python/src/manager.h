// The PrivacyManager class: provider-backed, asynchronous transformations and restorations.
#ifndef QUILBAY_BINDINGS_MANAGER_H_
#define QUILBAY_BINDINGS_MANAGER_H_

#include <Python.h>

namespace quilbay::py {

// Borrowed type object, created on first use; null with an exception set if creation failed.
PyObject* privacy_manager_type();

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_MANAGER_H_
