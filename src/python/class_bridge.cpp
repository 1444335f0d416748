// The session's entries onto the value classes.
#include "python/classes.hpp"

namespace kavrel::py {
namespace {

// Carries calls from the session's namespace over to the value classes, mostly by forwarding them
// unchanged. The two converters add the checks: item_from_python copies the item out of an _Array,
// and operand_from_python tries the function class before falling back to it. When either returns
// false, not_instance has set a TypeError.
bool not_instance(PyObject* o, const char* cls) {
  if (o == Py_None)
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", cls);
  else
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(o)->tp_name, cls);
  return false;
}

}  // namespace

PyObject* array_class() { return reinterpret_cast<PyObject*>(python::array_type()); }
PyObject* function_class() { return reinterpret_cast<PyObject*>(python::function_type()); }
PyObject* operator_class() { return reinterpret_cast<PyObject*>(python::operator_type()); }

PyObject* array_object_new(Item item) { return python::array_object_new(std::move(item)); }
PyObject* function_object_new(Ref<FunctionValue> f) { return python::function_object_new(std::move(f)); }
PyObject* operator_object_new(Ref<OperatorValue> op) { return python::operator_object_new(std::move(op)); }

bool is_instance_of_function_class(PyObject* o) { return python::is_instance_of_function_class(o); }
Ref<FunctionValue> function_of(PyObject* o) { return python::function_object_value(o); }

bool item_from_python(PyObject* o, Item& out) {
  if (!python::is_instance_of_array_class(o)) return not_instance(o, "_Array");
  out = python::array_object_item(o);
  return true;
}

bool operand_from_python(PyObject* o, Outcome& out) {
  if (is_instance_of_function_class(o)) {
    out = function_of(o);
    return true;
  }
  // Read into a local first, so out stays untouched when o is of neither class.
  Item item;
  if (!item_from_python(o, item)) return false;
  out = std::move(item);
  return true;
}

}  // namespace kavrel::py
