// Registration steps not built yet.
#include "module.h"

namespace quilbay::py {
int add_exceptions(PyObject*) { return 0; }
int add_structured_classes(PyObject*) { return 0; }
int add_structured_functions(PyObject*) { return 0; }
int add_text_classes(PyObject*) { return 0; }
int add_text_functions(PyObject*) { return 0; }
}  // namespace quilbay::py
