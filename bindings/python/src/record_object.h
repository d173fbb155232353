// The storage shared by every record class: a Python object header followed by one core value,
// built in place and destroyed in tp_dealloc; the once-per-process type creation and the
// registration of the classes in the module.
#ifndef QUILBAY_BINDINGS_RECORD_OBJECT_H_
#define QUILBAY_BINDINGS_RECORD_OBJECT_H_

#include <Python.h>

#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "py_ref.h"

namespace quilbay::py {

template <typename Value>
struct RecordObject {
  PyObject_HEAD
  Value value;
};

template <typename Object>
Object* as(PyObject* self) {
  return reinterpret_cast<Object*>(self);
}

template <typename Value>
const Value& record_value(PyObject* self) {
  return as<RecordObject<Value>>(self)->value;
}

inline PyObject* allocate_instance(PyObject* type) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
  return alloc(reinterpret_cast<PyTypeObject*>(type), 0);
}

// Heap-type instances own a reference to their type, released after the memory.
inline void free_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// A new instance of `type` (which may be null after a failed creation) holding `value`.
template <typename Value>
PyObject* new_record(PyObject* type, Value&& value) {
  if (!type) return nullptr;
  PyObject* self = allocate_instance(type);
  if (!self) return nullptr;
  std::construct_at(&as<RecordObject<std::decay_t<Value>>>(self)->value, std::forward<Value>(value));
  return self;
}

// `self`, a fresh instance, with the value `make()` returns built in its storage, without a move;
// when `make` throws, the instance is released and the exception passes on.
template <typename Value, typename Make>
[[gnu::always_inline]] inline PyObject* emplace_value(PyObject* self, Make&& make) {
  try {
    ::new (static_cast<void*>(&as<RecordObject<Value>>(self)->value)) Value(std::forward<Make>(make)());
  } catch (...) {
    free_instance(self);
    throw;
  }
  return self;
}

// A new instance of `type` whose value `make()` builds in its storage. Null with an exception set
// when the allocation fails.
template <typename Value, typename Make>
PyObject* new_record_made(PyObject* type, Make&& make) {
  if (!type) return nullptr;
  PyObject* self = allocate_instance(type);
  if (!self) return nullptr;
  return emplace_value<Value>(self, std::forward<Make>(make));
}

// Makes many instances of one record type, as new_record_made does. When the type takes the
// generic allocator and is not tracked by the collector, an instance is the object allocator's
// memory with its header set, since the value is then built over the rest of it whole: the
// generic allocator would look the allocator up and clear the memory first, for every record.
template <typename Value>
class RecordMaker {
 public:
  explicit RecordMaker(PyObject* type) noexcept
      : type_(type),
        plain_(type && PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc) ==
                           reinterpret_cast<void*>(&PyType_GenericAlloc) &&
               (PyType_GetFlags(reinterpret_cast<PyTypeObject*>(type)) & Py_TPFLAGS_HAVE_GC) == 0) {}

  template <typename Make>
  PyObject* operator()(Make&& make) const {
    if (!plain_) return new_record_made<Value>(type_, std::forward<Make>(make));
    PyObject* self = static_cast<PyObject*>(PyObject_Malloc(sizeof(RecordObject<Value>)));
    if (!self) return PyErr_NoMemory();
    PyObject_Init(self, reinterpret_cast<PyTypeObject*>(type_));
    return emplace_value<Value>(self, std::forward<Make>(make));
  }

 private:
  PyObject* type_;
  bool plain_;
};

template <typename Value>
void record_dealloc(PyObject* self) {
  std::destroy_at(&as<RecordObject<Value>>(self)->value);
  free_instance(self);
}

// A new list with one element per item, made by `make` (a new reference, or null with an
// exception set, which abandons the list).
template <typename Items, typename Make>
PyObject* list_of(Items& items, Make&& make) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (auto& item : items) {
    PyObject* element = make(item);
    if (!element) return nullptr;
    PyList_SetItem(list.get(), i++, element);  // steals `element`
  }
  return list.release();
}

// Created once per process under the interpreter lock; a failed creation is retried next time.
inline PyObject* type_from(PyObject*& slot, PyType_Spec& spec) {
  if (!slot) slot = PyType_FromSpec(&spec);
  return slot;
}

// A class of the module dictionary: its attribute name and the function giving its type object.
struct ClassRow {
  const char* name;
  PyObject* (*type)();
};

// Adds the classes to `module` in the order given; -1 with an exception set at the first failure.
inline int add_classes(PyObject* module, std::initializer_list<ClassRow> rows) {
  for (const ClassRow& row : rows) {
    PyObject* type = row.type();
    if (!type || PyModule_AddObjectRef(module, row.name, type) < 0) return -1;
  }
  return 0;
}

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_RECORD_OBJECT_H_
