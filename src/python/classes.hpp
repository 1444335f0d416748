// Type creation and conversion entries of the value classes of _core.
// Only code under src/python/ includes this (it needs Python.h).
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <expected>
#include <new>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "array/error.hpp"
#include "array/core.hpp"
#include "array/item.hpp"
#include "eval/session.hpp"

namespace kavrel::json {
struct Value;
}

namespace kavrel::py {
// The exception type of internal faults: derived from BaseException, so that
// handlers for Exception leave it alone (module.cpp).
PyObject* internal_fault_type();
void raise_internal_fault(const char* message);
}  // namespace kavrel::py

namespace kavrel::python {

using py::raise_internal_fault;

// Type objects: created once per process on first use, then cached.
// They return a borrowed reference, or nullptr with an exception set.
PyTypeObject* array_type();
PyTypeObject* function_type();
PyTypeObject* operator_type();

bool is_instance_of_array_class(PyObject* o);
bool is_instance_of_function_class(PyObject* o);
bool is_instance_of_operator_class(PyObject* o);

// The payload of an instance (the object must be of that class).
const Item& array_object_item(PyObject* o);
Ref<FunctionValue> function_object_value(PyObject* o);
Ref<OperatorValue> operator_object_value(PyObject* o);

// Instance makers: new reference, or nullptr with an exception set.
PyObject* array_object_new(Item item);
PyObject* function_object_new(Ref<FunctionValue> f);
PyObject* operator_object_new(Ref<OperatorValue> o);

// Conversions between Python objects and items. Failures leave a Python
// exception set and give std::nullopt / nullptr.
std::optional<Item> item_from_python(PyObject* o);
std::optional<Item> array_from_raw_record(PyObject* record);
PyObject* raw_record_field(PyObject* record, const char* key);  // borrowed
PyObject* raw_record_from_item(const Item& item);
PyObject* item_to_python(const Item& item);
// Numbers from their exact text: int when integral and 64-bit, else float
// (None beyond the float range); objects keep their member order.
PyObject* python_from_json(const json::Value& v);

// An operand for building, deriving or calling a function: a function value
// or an array item. Anything but a _Function or _Array is a TypeError.
struct PyOperand {
  Ref<FunctionValue> function;  // set for a function operand
  Item array;                   // otherwise
};
std::optional<PyOperand> operand_from_python(PyObject* o);

// names: one entry per axis, std::nullopt for an unnamed axis.
// The error is the message of a ValueError.
std::expected<Item, std::string> with_axis_names_checked(const Item& item,
                                                         const std::vector<std::optional<std::string>>& names);

// The evaluation result record {"value", "output": [], "error"} of a call that
// runs no program; takes over `value` (nullptr: None). Error: its JSON record.
PyObject* result_record_new(PyObject* value, const EvalError* error);

// Binds the arguments of a fast call with keywords to the parameter names;
// parameters from `required` on are optional (left nullptr). Borrowed results.
bool bind_arguments(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> names, size_t required, PyObject** out);

// Runs the body of an entry point of these classes: an internal fault or
// exhausted memory becomes a Python exception and the entry gives `failed`.
template <class R, class F>
R class_entry_trap(R failed, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {  // InternalFault among them
    raise_internal_fault(e.what());
  }
  return failed;
}

}  // namespace kavrel::python

// The session's view of the classes: type objects as PyObject*, the trap
// of the module's entry points, and the conversions the session needs
// (class_bridge.cpp maps them onto the value classes above).
namespace kavrel::py {

// Borrowed references, or null with a Python exception set.
PyObject* session_class();   // session.cpp
PyObject* array_class();     // array.cpp
PyObject* function_class();  // function.cpp
PyObject* operator_class();  // function.cpp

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

namespace kavrel::py {

// New references, or null with a Python exception set.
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
