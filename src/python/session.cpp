// _Session: one interpreter session, evaluated with the interpreter lock
// released so that other threads may interrupt it.
#include <memory>
#include <mutex>

#include "python/classes.hpp"

namespace kavrel::py {
namespace {

struct SessionObject {
  PyObject_HEAD
  std::mutex* lock;
  std::unique_ptr<Session>* session;
  std::mutex* slot_lock;
  InterruptFlag* slot;
};

PyObject* session_interrupt(PyObject* self, PyObject*) {
  auto* s = reinterpret_cast<SessionObject*>(self);
  std::lock_guard guard(*s->slot_lock);
  if (*s->slot) (*s->slot)->store(true);
  Py_RETURN_NONE;
}

PyObject* session_new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    if (PyTuple_GET_SIZE(args) != 0 || (kwargs && PyDict_GET_SIZE(kwargs) != 0)) {
      PyErr_SetString(PyExc_TypeError, "_Session() takes no arguments");
      return nullptr;
    }
    auto* self = reinterpret_cast<SessionObject*>(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    self->lock = new std::mutex;
    self->slot_lock = new std::mutex;
    self->slot = new InterruptFlag;
    self->session = new std::unique_ptr<Session>(session_new());
    return reinterpret_cast<PyObject*>(self);
  });
}

void session_dealloc(PyObject* o) {
  auto* self = reinterpret_cast<SessionObject*>(o);
  PyTypeObject* type = Py_TYPE(o);
  delete self->session;
  delete self->slot;
  delete self->slot_lock;
  delete self->lock;
  type->tp_free(o);
  Py_DECREF(type);
}

PyMethodDef session_methods[] = {
    {"interrupt", session_interrupt, METH_NOARGS, "interrupt($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* session_class() {
  static PyObject* type = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("_Session()\n--\n\n")},
        {Py_tp_new, reinterpret_cast<void*>(session_new_object)},
        {Py_tp_dealloc, reinterpret_cast<void*>(session_dealloc)},
        {Py_tp_methods, session_methods},
        {0, nullptr},
    };
    PyType_Spec spec = {"_core._Session", sizeof(SessionObject), 0, Py_TPFLAGS_DEFAULT, slots};
    type = PyType_FromSpec(&spec);
  });
  return type;
}

}  // namespace kavrel::py