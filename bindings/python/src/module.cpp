// The quilbay_core extension module: multi-phase initialisation whose exec step registers the
// exception types, record classes and functions in their fixed order.
#include <Python.h>

#include "module.h"
#include "pickling.h"

namespace quilbay::py {
namespace {

int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "quilbay_core must be initialised with a module object");
    return -1;
  }
  if (add_exceptions(module) < 0) return -1;
  if (add_structured_classes(module) < 0) return -1;
  if (add_structured_functions(module) < 0) return -1;
  if (add_text_classes(module) < 0) return -1;
  if (add_text_functions(module) < 0) return -1;
  return register_pickling(module);
}

PyModuleDef_Slot MODULE_SLOTS[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef MODULE_DEF = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "quilbay_core",
    .m_doc = "",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = MODULE_SLOTS,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace quilbay::py

PyMODINIT_FUNC PyInit_quilbay_core(void) { return PyModuleDef_Init(&quilbay::py::MODULE_DEF); }
