// The type objects of _core's classes, each built once per process on first
// use, and the boundary trap every entry point runs under.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>

#include "array/core.hpp"

namespace kavrel::py {

// Borrowed references, or null with a Python exception set.
PyObject* session_class();   // session.cpp
PyObject* array_class();     // array.cpp
PyObject* function_class();  // function.cpp
PyObject* operator_class();  // function.cpp

// The exception type of internal faults: derived from BaseException, so that
// handlers for Exception leave it alone.
PyObject* internal_fault_type();
void raise_internal_fault(const char* message);

// Runs the body; internal faults and exhausted memory become the fault type.
template <class R, class F>
R entry_trap(R failed, F&& body) {
  try {
    return body();
  } catch (const InternalFault& e) {
    raise_internal_fault(e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_fault(e.what());
  }
  return failed;
}

}  // namespace kavrel::py

#include "eval/session.hpp"

namespace kavrel::py {

// New references, or null with a Python exception set (values.cpp).
PyObject* array_object_new(Item item);
PyObject* function_object_new(Ref<FunctionValue> f);
PyObject* operator_object_new(Ref<OperatorValue> op);

// A _Function instance gives its function, an _Array instance a copy of its
// item; anything else is a TypeError (false).
bool operand_from_python(PyObject* o, Outcome& out);
// An _Array instance's item, copied; else a TypeError (false).
bool item_from_python(PyObject* o, Item& out);
bool is_instance_of_function_class(PyObject* o);
Ref<FunctionValue> function_of(PyObject* o);  // an instance of _Function

}  // namespace kavrel::py
