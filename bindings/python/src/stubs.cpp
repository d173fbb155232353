// Registration steps whose classes and functions are not built yet.
#include "module.h"

namespace quilbay::py {
int add_structured_classes(PyObject*) { return 0; }
int add_structured_functions(PyObject*) { return 0; }
}  // namespace quilbay::py
