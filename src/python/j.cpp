// _J: one J session of the J engine's shared library, used on the thread that
// made it; `interrupt` and `exited` from any thread.
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "j/bridge.hpp"
#include "python/classes.hpp"

namespace kavrel::python {

PyObject* jerror_type() {
  static PyObject* type = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    type = PyErr_NewExceptionWithDoc("_core.JError",
                                     "A J error, carrying the session's output, including the error display, as "
                                     "its message.",
                                     PyExc_Exception, nullptr);
  });
  // The once flag is spent even when the creation failed, so `type` stays null and each later call
  // ends here too.
  if (!type) kavrel::internal_fault("Failed to initialize new exception type.");
  return type;
}

namespace {

// What one _J owns, kept on the heap behind a pointer. `mutex` guards `session`; the two members
// after it are copies written in j_new before the object is visible to Python and not changed
// afterwards, so they can be read without the mutex.
struct JPayload {
  std::mutex mutex;
  JSession session;
  // Kept apart from the session, for `interrupt` without the mutex.
  JInterruptEntry interrupt_entry;
  // The same handle as session.instance, not a second one to free: j_dealloc frees it once,
  // through the session's copy.
  void* instance;
};

struct JObject {
  PyObject_HEAD
  JPayload* payload;
};

JPayload& payload_of(PyObject* o) { return *reinterpret_cast<JObject*>(o)->payload; }

// Sets the message as a str object, not a C string, so a NUL within J's output does not cut it
// short. If the str cannot be made, the exception from that stays set instead.
PyObject* raise_jerror(const std::string& text) {
  if (Owned message{text_object(text)}) PyErr_SetObject(jerror_type(), message.p);
  return nullptr;
}

// Runs `work` with the session's mutex, waiting for it and working without the
// interpreter lock: a thread that held the lock while it waited would stop
// every Python thread, the one that would interrupt the holder among them.
template <class F>
auto with_session(PyObject* self, F&& work) {
  // `work` runs without the interpreter lock, so it must not touch Python objects. Callers convert
  // their arguments to C++ values beforehand and build the Python result afterwards.
  JPayload& p = payload_of(self);
  std::optional<decltype(work(p.session))> result;
  PyThreadState* saved = PyEval_SaveThread();
  try {
    // Taken after the interpreter lock is released and dropped, at the end of this block, before
    // that lock is taken back. No thread here waits for one while it holds the other.
    std::lock_guard lock(p.mutex);
    result.emplace(work(p.session));
  } catch (...) {
    // The lock must be back before the exception leaves, since entry_trap turns it into a Python
    // exception.
    PyEval_RestoreThread(saved);
    throw;
  }
  PyEval_RestoreThread(saved);
  return std::move(*result);
}

PyObject* j_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* names[] = {"lib", nullptr};
    PyObject* lib = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_J", const_cast<char**>(names), &lib)) return nullptr;
    auto path = text_argument(lib, "_J", "lib");
    if (!path) return nullptr;
    auto session = j_open(*path);
    if (!session) return raise_jerror(session.error());
    auto payload = std::make_unique<JPayload>();
    // Both copies are taken before the session is moved into the payload two lines below.
    payload->interrupt_entry = session->interrupt_entry;
    payload->instance = session->instance;
    payload->session = std::move(*session);
    // Allocated last, so that no earlier failure leaves a half-made object for j_dealloc.
    auto* self = reinterpret_cast<JObject*>(type->tp_alloc(type, 0));
    if (!self) {
      // Deleting the payload does not end the J instance, so it is freed by hand here; the payload
      // itself goes with its unique_ptr.
      j_free(payload->session.free_entry, payload->session.instance);
      return nullptr;
    }
    self->payload = payload.release();
    return reinterpret_cast<PyObject*>(self);
  });
}

void j_dealloc(PyObject* o) {
  instance_dealloc(o, [&] {
    JPayload* p = reinterpret_cast<JObject*>(o)->payload;
    if (!p) return;
    // Copied out first, because both live in the payload that is deleted before the instance is
    // freed. The mutex is not needed: a running method holds a reference to its object, so none
    // can be running now.
    const JFreeEntry free_entry = p->session.free_entry;
    void* instance = p->session.instance;
    delete p;
    j_free(free_entry, instance);
  });
}

PyObject* j_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    auto code = one_text_argument(args, nargs, kwnames, "run", "code");
    if (!code) return nullptr;
    // `code` is a C++ copy of the argument, so it can be read while other Python threads run. An
    // error comes back as text and is raised only once the interpreter lock is held again.
    auto out = with_session(self, [&](JSession& s) { return j_do(s, *code); });
    if (!out) return raise_jerror(out.error());
    return text_object(*out);
  });
}

PyObject* ints_list(const std::vector<int64_t>& values) {
  return list_new(values.size(), [&](size_t i) { return PyLong_FromLongLong(values[i]); });
}

// Returns a pair of shape and data. The data is a str or a flat list, with the shape beside it to
// give the structure: a 2 by 3 table of integers comes as [2, 3] and one list of six ints.
PyObject* j_get_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    auto name = one_text_argument(args, nargs, kwnames, "get", "name");
    if (!name) return nullptr;
    auto noun = with_session(self, [&](JSession& s) { return j_get(s, *name); });
    if (!noun) return raise_jerror(noun.error());
    Owned shape(ints_list(noun->shape));
    if (!shape) return nullptr;
    // Picks the Python form by the type J's data arrived in: characters become a str, 64-bit
    // integers a list of int, the remaining case a list of float.
    Owned data(std::visit(
        [](const auto& d) -> PyObject* {
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, JChars>) return text_object(d);
          else if constexpr (std::is_same_v<D, std::vector<int64_t>>) return ints_list(d);
          else return list_new(d.size(), [&](size_t i) { return PyFloat_FromDouble(d[i]); });
        },
        noun->data));
    if (!data) return nullptr;
    // PyTuple_Pack takes its own references, so `shape` and `data` still release theirs.
    return PyTuple_Pack(2, shape.p, data.p);
  });
}

// The members of a sequence (not a text), each converted by `one`; false with
// `why` saying what did not fit, and no exception set.
template <class T, class F>
bool members_as(PyObject* o, std::vector<T>& out, std::string& why, F&& one) {
  // str and bytes are sequences to Python too, so they are refused by name before the general
  // test; otherwise a text would be taken apart into its characters.
  if (PyUnicode_Check(o) || PyBytes_Check(o) || !PySequence_Check(o)) {
    why = std::string("not a sequence but ") + Py_TYPE(o)->tp_name;
    return false;
  }
  Owned seq(PySequence_Fast(o, ""));
  if (!seq) {
    // The caller may go on to try another element type and words its own TypeError, so the pending
    // exception is dropped and only `why` remains.
    PyErr_Clear();
    why = "not iterable";
    return false;
  }
  out.clear();
  return each_member(seq.p, [&](PyObject* m) {
    T value;
    if (one(m, value)) {
      out.push_back(value);
      return true;
    }
    if (PyErr_Occurred()) PyErr_Clear();
    // Each accepted member added one element, so out.size() is the index of the refused one: for
    // [1, 2, "x"] read as ints this gives "item 2 is str".
    why = "item " + std::to_string(out.size()) + " is " + Py_TYPE(m)->tp_name;
    return false;
  });
}

// Takes ints within 64 bits; bool passes as well, being a subclass of int. 2**63 is refused
// through `overflow`, without an exception, while a genuine -1 passes because no exception is
// pending.
bool int64_of(PyObject* m, int64_t& v) {
  if (!PyLong_Check(m)) return false;
  int overflow = 0;
  v = PyLong_AsLongLongAndOverflow(m, &overflow);
  return overflow == 0 && !(v == -1 && PyErr_Occurred());
}

// Takes floats and ints. An int beyond the float range gives -1.0 with an OverflowError set, which
// tells it from a real -1.0; members_as clears that error.
bool double_of(PyObject* m, double& v) {
  if (!PyFloat_Check(m) && !PyLong_Check(m)) return false;
  v = PyFloat_AsDouble(m);
  return !(v == -1.0 && PyErr_Occurred());
}

std::optional<JData> data_argument(PyObject* o) {
  if (PyUnicode_Check(o)) {
    auto text = text_argument(o, "set", "data");
    if (!text) return std::nullopt;
    return JData(std::move(*text));
  }
  // Ints are tried first, then the whole sequence is read again as floats. [1, 2] stays integer;
  // [1, 2.5] fails as ints at item 1 and becomes 1.0 and 2.5. An empty sequence counts as ints.
  std::string as_ints, as_floats;
  std::vector<int64_t> ints;
  if (members_as(o, ints, as_ints, int64_of)) return JData(std::move(ints));
  std::vector<double> floats;
  if (members_as(o, floats, as_floats, double_of)) return JData(std::move(floats));
  // Both attempts cleared their exceptions, so this is the one the caller sees, with the reason
  // each reading failed.
  PyErr_Format(PyExc_TypeError,
               "set() argument 'data' must be str, a sequence of int or a sequence of float: not str (it is %s); "
               "not a sequence of int (%s); not a sequence of float (%s)",
               Py_TYPE(o)->tp_name, as_ints.c_str(), as_floats.c_str());
  return std::nullopt;
}

PyObject* j_set_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* bound[3] = {};
    if (!bind_arguments("set", args, nargs, kwnames, {"name", "shape", "data"}, 3, bound)) return nullptr;
    auto name = text_argument(bound[0], "set", "name");
    if (!name) return nullptr;
    std::vector<int64_t> shape;
    std::string why;
    if (!members_as(bound[1], shape, why, int64_of)) {
      PyErr_Format(PyExc_TypeError, "set() argument 'shape' must be a sequence of int: %s", why.c_str());
      return nullptr;
    }
    // All three arguments are converted before the session is asked for, so an unfit one raises
    // TypeError without waiting for a running call or reaching J.
    auto data = data_argument(bound[2]);
    if (!data) return nullptr;
    auto done = with_session(self, [&](JSession& s) { return j_set(s, *name, shape, *data); });
    if (!done) return raise_jerror(done.error());
    Py_RETURN_NONE;
  });
}

// Uses the payload's copies and takes no mutex: j_run holds the mutex for as long as its code
// runs, so waiting for it here would delay the interrupt until there was nothing left to stop.
PyObject* j_interrupt_method(PyObject* self, PyObject*) {
  JPayload& p = payload_of(self);
  j_interrupt(p.interrupt_entry, p.instance);
  Py_RETURN_NONE;
}

PyObject* j_exited(PyObject* self, void*) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    // Read under the mutex, since a call in another thread may be changing the session; the
    // property therefore waits for such a call to end. The optional keeps an exit code of 0,
    // returned as the int 0, apart from None.
    auto code = with_session(self, [](JSession& s) { return s.exited ? std::optional<int64_t>(s.exit_code) : std::nullopt; });
    if (!code) Py_RETURN_NONE;
    return PyLong_FromLongLong(*code);
  });
}

PyMethodDef j_methods[] = {
    {"run", KV_FAST(j_run), METH_FASTCALL | METH_KEYWORDS, "run($self, code)\n--\n\n"},
    {"get", KV_FAST(j_get_method), METH_FASTCALL | METH_KEYWORDS, "get($self, name)\n--\n\n"},
    {"set", KV_FAST(j_set_method), METH_FASTCALL | METH_KEYWORDS, "set($self, name, shape, data)\n--\n\n"},
    {"interrupt", j_interrupt_method, METH_NOARGS, "interrupt($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes the attribute read-only: assigning to it from Python raises
// AttributeError.
PyGetSetDef j_getset[] = {
    {"exited", j_exited, nullptr, "J's exit code, or None while J has not exited.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot j_slots[] = {
    {Py_tp_doc, const_cast<char*>("_J(lib)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(j_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(j_dealloc)},
    {Py_tp_methods, j_methods},
    {Py_tp_getset, j_getset},
    {0, nullptr},
};

// Unlike _Function and _Operator, this class can be called from Python, through j_new. Without the
// base type flag it cannot be subclassed.
PyType_Spec j_spec = {"_core._J", sizeof(JObject), 0, Py_TPFLAGS_DEFAULT, j_slots};

PyTypeObject* cached_j_type = nullptr;

}  // namespace

PyTypeObject* j_type() { return type_once(cached_j_type, j_spec); }

}  // namespace kavrel::python
