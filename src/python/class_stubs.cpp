// Stand-ins for the value classes until their own files exist.
#include "python/classes.hpp"

namespace kavrel::py {
namespace {

// Provides minimal array, function and operator classes whose instances each own one
// heap-allocated C++ value. A class is created on first request and kept in its cell; holder_new
// then allocates an instance and moves the value into its payload, which holder_dealloc deletes.
// The converters check an object's class against the cells before reading a payload.
template <class T>
struct Holder {
  PyObject_HEAD
  T* payload;
};

template <class T>
void holder_dealloc(PyObject* o) {
  // The type is read first because the object's memory is gone after tp_free. Its reference is
  // dropped last, since an instance of a heap type holds one.
  PyTypeObject* type = Py_TYPE(o);
  delete reinterpret_cast<Holder<T>*>(o)->payload;
  type->tp_free(o);
  Py_DECREF(type);
}

template <class T>
PyObject* holder_class(PyObject*& cell, const char* name, const char* doc) {
  // If creation fails the cell stays null, so the next call tries again.
  if (cell) return cell;
  PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>(doc)},
                         {Py_tp_dealloc, reinterpret_cast<void*>(holder_dealloc<T>)},
                         {0, nullptr}};
  // Python code cannot instantiate these classes, so instances come from holder_new.
  PyType_Spec spec = {name, sizeof(Holder<T>), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  cell = PyType_FromSpec(&spec);
  return cell;
}

template <class T>
PyObject* holder_new(PyObject* type, T value) {
  // A null type means that creating the class failed, and its error is already set.
  if (!type) return nullptr;
  auto* t = reinterpret_cast<PyTypeObject*>(type);
  auto* o = reinterpret_cast<Holder<T>*>(t->tp_alloc(t, 0));
  if (o) o->payload = new T(std::move(value));
  return reinterpret_cast<PyObject*>(o);
}

PyObject* array_cell = nullptr;
PyObject* function_cell = nullptr;
PyObject* operator_cell = nullptr;

bool not_instance(PyObject* o, const char* cls) {
  if (o == Py_None)
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", cls);
  else
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(o)->tp_name, cls);
  return false;
}

}  // namespace

PyObject* array_class() { return holder_class<Item>(array_cell, "_core._Array", "_Array(raw)\n--\n\n"); }
PyObject* function_class() { return holder_class<Ref<FunctionValue>>(function_cell, "_core._Function", ""); }
PyObject* operator_class() {
  return holder_class<Ref<OperatorValue>>(operator_cell, "_core._Operator",
                                          "An operator held as a value, as a module record holds it.");
}

PyObject* array_object_new(Item item) { return holder_new(array_class(), std::move(item)); }
PyObject* function_object_new(Ref<FunctionValue> f) { return holder_new(function_class(), std::move(f)); }
PyObject* operator_object_new(Ref<OperatorValue> op) { return holder_new(operator_class(), std::move(op)); }

bool is_instance_of_function_class(PyObject* o) {
  // A null cell means the class was never made, so no object can be an instance and none is
  // created just to ask.
  return function_cell && PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(function_cell));
}
// The payload is read without a check, so call is_instance_of_function_class first, as
// operand_from_python does.
Ref<FunctionValue> function_of(PyObject* o) { return *reinterpret_cast<Holder<Ref<FunctionValue>>*>(o)->payload; }

bool item_from_python(PyObject* o, Item& out) {
  if (!array_cell || !PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(array_cell)))
    return not_instance(o, "_Array");
  out = *reinterpret_cast<Holder<Item>*>(o)->payload;
  return true;
}

bool operand_from_python(PyObject* o, Outcome& out) {
  if (is_instance_of_function_class(o)) {
    out = function_of(o);
    return true;
  }
  Item item;
  if (!item_from_python(o, item)) return false;
  out = std::move(item);
  return true;
}

}  // namespace kavrel::py
