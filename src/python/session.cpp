// _Session: one interpreter session, evaluated with the interpreter lock
// released so that other threads may interrupt it.
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "execution/output.hpp"
#include "json/json.hpp"
#include "eval/outside.hpp"
#include "inspection/names.hpp"
#include "protocol/run_json.hpp"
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

// Python objects made from a JSON record: objects keep their order.
PyObject* python_from_json(const json::Value& v) {
  switch (v.kind) {
    case json::Kind::Null: Py_RETURN_NONE;
    case json::Kind::Bool: return PyBool_FromLong(v.flag);
    case json::Kind::Number: {
      if (v.text.find_first_of(".eE") == std::string::npos) return PyLong_FromString(v.text.c_str(), nullptr, 10);
      return PyFloat_FromDouble(std::strtod(v.text.c_str(), nullptr));
    }
    case json::Kind::String:
      return PyUnicode_FromStringAndSize(v.text.data(), static_cast<Py_ssize_t>(v.text.size()));
    case json::Kind::Array: {
      PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.items.size()));
      if (!list) return nullptr;
      for (size_t i = 0; i < v.items.size(); ++i) {
        PyObject* e = python_from_json(v.items[i]);
        if (!e) {
          Py_DECREF(list);
          return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), e);
      }
      return list;
    }
    case json::Kind::Object: {
      PyObject* d = PyDict_New();
      if (!d) return nullptr;
      for (const auto& [key, value] : v.members) {
        PyObject* e = python_from_json(value);
        if (!e || PyDict_SetItemString(d, key.c_str(), e) < 0) {
          Py_XDECREF(e);
          Py_DECREF(d);
          return nullptr;
        }
        Py_DECREF(e);
      }
      return d;
    }
  }
  Py_RETURN_NONE;
}

// The stored exception of a run: its hooks and the runner share it.
struct CallbackState {
  std::mutex mutex;
  PyObject* exception = nullptr;  // owned; touched only with the interpreter lock held
};

struct EventBuffer {
  std::mutex mutex;
  std::vector<OutputEvent> events;
};

void store_exception(CallbackState& state, bool replace) {
  PyObject* e = PyErr_GetRaisedException();
  std::lock_guard guard(state.mutex);
  if (state.exception && !replace) {
    Py_DECREF(e);
    return;
  }
  Py_XDECREF(state.exception);
  state.exception = e;
}

class PythonStdin final : public StdinAccess {
 public:
  PythonStdin(std::shared_ptr<CallbackState> state, InterruptFlag flag)
      : state_(std::move(state)), flag_(std::move(flag)) {}

  LineResult read_line(std::string_view prompt) override {
    PyGILState_STATE g = PyGILState_Ensure();
    LineResult result = std::optional<std::string>{};
    PyObject* line = PyObject_CallMethod(PyImport_AddModule("builtins"), "input", "s#", prompt.data(),
                                         static_cast<Py_ssize_t>(prompt.size()));
    if (line && PyUnicode_Check(line)) {
      Py_ssize_t n = 0;
      const char* t = PyUnicode_AsUTF8AndSize(line, &n);
      if (t) result = std::optional<std::string>(std::string(t, static_cast<size_t>(n)));
    } else if (PyErr_ExceptionMatches(PyExc_EOFError)) {
      PyErr_Clear();
    } else if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
      store_exception(*state_, true);
      flag_->store(true);  // an interrupted read is retried unless the run is stopping
      result = std::unexpected(std::make_error_code(std::errc::interrupted));
    } else {
      PyErr_Clear();
      result = std::unexpected(std::make_error_code(std::errc::io_error));
    }
    Py_XDECREF(line);
    PyGILState_Release(g);
    return result;
  }

  std::expected<std::string, std::error_code> read_all() override {
    PyGILState_STATE g = PyGILState_Ensure();
    std::expected<std::string, std::error_code> result = std::unexpected(std::make_error_code(std::errc::io_error));
    PyObject* in = PySys_GetObject("stdin");
    PyObject* text = in ? PyObject_CallMethod(in, "read", nullptr) : nullptr;
    if (text && PyUnicode_Check(text)) {
      Py_ssize_t n = 0;
      const char* t = PyUnicode_AsUTF8AndSize(text, &n);
      if (t) result = std::string(t, static_cast<size_t>(n));
    }
    if (PyErr_Occurred()) PyErr_Clear();
    Py_XDECREF(text);
    PyGILState_Release(g);
    return result;
  }

 private:
  std::shared_ptr<CallbackState> state_;
  InterruptFlag flag_;
};

PyObject* event_list(const std::vector<OutputEvent>& events) {
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  for (const auto& e : events) {
    PyObject* d = python_from_json(output_event_json(e));
    if (!d || PyList_Append(list, d) < 0) {
      Py_XDECREF(d);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(d);
  }
  return list;
}

PyObject* value_object(RunResult& r) {
  if (r.function) return function_object_new(r.function);
  if (r.op) return operator_object_new(r.op);
  if (r.value) return array_object_new(std::move(*r.value));
  Py_RETURN_NONE;
}

PyObject* result_dict(RunResult& r) {
  PyObject* d = PyDict_New();
  if (!d) return nullptr;
  PyObject* parts[3] = {value_object(r), event_list(r.output),
                        r.error ? python_from_json(error_record_json(*r.error)) : Py_NewRef(Py_None)};
  const char* keys[3] = {"value", "output", "error"};
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    if (!parts[i] || PyDict_SetItemString(d, keys[i], parts[i]) < 0) ok = false;
    Py_XDECREF(parts[i]);
  }
  if (!ok) {
    Py_DECREF(d);
    return nullptr;
  }
  return d;
}

// Refuses a negative, NaN, infinite or too large timeout.
bool run_options_new(PyObject* timeout, bool echo, RunOptions& options) {
  if (timeout && timeout != Py_None) {
    const double seconds = PyFloat_AsDouble(timeout);
    if (seconds == -1.0 && PyErr_Occurred()) return false;
    if (!(seconds >= 0) || !(seconds < 18446744073709551616.0)) {
      PyErr_SetString(PyExc_ValueError, "timeout must be finite and nonnegative");
      return false;
    }
    const double ns = std::round(seconds * 1e9);
    options.time_limit = ns < 9223372036854775808.0 ? std::chrono::nanoseconds(static_cast<int64_t>(ns))
                                                    : std::chrono::nanoseconds::max();
  }
  options.interrupt = make_interrupt_flag();
  options.echo = echo;
  return true;
}

struct Work {
  std::vector<std::pair<std::string, Outcome>> bindings;
  std::optional<std::string> code;
  Ref<FunctionValue> function;
  std::vector<Item> arguments;
  bool call = false;
};

// Waits for the session lock with the interpreter lock released.
std::unique_lock<std::mutex> take_session(SessionObject* self) {
  if (!self->lock->try_lock()) {
    Py_BEGIN_ALLOW_THREADS self->lock->lock();
    Py_END_ALLOW_THREADS
  }
  return std::unique_lock<std::mutex>(*self->lock, std::adopt_lock);
}

PyObject* eval_result(SessionObject* self, Work work, RunOptions options, PyObject* show) {
  auto state = std::make_shared<CallbackState>();
  auto buffer = std::make_shared<EventBuffer>();
  if (show != Py_None) {
    Py_INCREF(show);
    std::shared_ptr<PyObject> callable(show, [](PyObject* o) {
      PyGILState_STATE g = PyGILState_Ensure();
      Py_DECREF(o);
      PyGILState_Release(g);
    });
    options.event_sink = std::make_shared<std::function<void(OutputEvent&&)>>(
        [state, buffer, callable](OutputEvent&& event) {
          {
            std::lock_guard guard(buffer->mutex);
            buffer->events.push_back(event);
          }
          PyGILState_STATE g = PyGILState_Ensure();
          PyObject* d = python_from_json(output_event_json(event));
          PyObject* r = d ? PyObject_CallOneArg(callable.get(), d) : nullptr;
          Py_XDECREF(d);
          if (!r) store_exception(*state, false);
          Py_XDECREF(r);
          PyGILState_Release(g);
        });
  }
  options.poll = std::make_shared<std::function<bool()>>([state] {
    {
      std::lock_guard guard(state->mutex);
      if (state->exception) return true;
    }
    PyGILState_STATE g = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    if (raised) store_exception(*state, true);
    PyGILState_Release(g);
    return raised;
  });
  options.stdin_access = std::make_shared<PythonStdin>(state, options.interrupt);

  auto session_lock = take_session(self);
  {
    std::lock_guard guard(*self->slot_lock);
    *self->slot = options.interrupt;
  }
  RunResult r;
  std::string fault;
  bool refused = false;
  Py_BEGIN_ALLOW_THREADS try {
    Session& s = **self->session;
    for (auto& [name, value] : work.bindings)
      if (!session_bind_value(s, name, std::move(value))) {
        refused = true;
        break;
      }
    if (!refused && work.call)
      r = call_function_value(s, work.function, std::move(work.arguments), std::move(options));
    else if (!refused && work.code)
      r = run_source(s, *work.code, std::move(options));
  } catch (const std::exception& e) {
    fault = e.what();
    if (fault.empty()) fault = "internal fault";
  }
  Py_END_ALLOW_THREADS {
    std::lock_guard guard(*self->slot_lock);
    self->slot->reset();
  }
  session_lock.unlock();
  if (refused && fault.empty()) {
    PyErr_SetString(PyExc_ValueError, "binding requires an ordinary KVR name and an exportable value");
    return nullptr;
  }
  if (!fault.empty()) {
    raise_internal_fault(fault.c_str());
    return nullptr;
  }
  {
    std::lock_guard guard(buffer->mutex);
    for (auto& e : buffer->events) r.output.push_back(std::move(e));
    buffer->events.clear();
  }
  PyObject* stored = nullptr;
  {
    std::lock_guard guard(state->mutex);
    stored = state->exception;
    state->exception = nullptr;
  }
  if (stored) {
    PyObject* texts = PyList_New(0);
    for (const auto& e : r.output) {
      auto it = e.data.find("text/plain");
      const std::string* t =
          it != e.data.end() && it->second.tag == MimeData::Tag::Text ? &it->second.text : nullptr;
      PyObject* s = t ? PyUnicode_FromStringAndSize(t->data(), static_cast<Py_ssize_t>(t->size()))
                      : PyUnicode_FromString("");
      if (texts && s) PyList_Append(texts, s);
      Py_XDECREF(s);
    }
    PyObject* events = event_list(r.output);
    if (texts && events) {
      PyObject_SetAttrString(stored, "output", texts);
      PyObject_SetAttrString(stored, "events", events);
    }
    Py_XDECREF(texts);
    Py_XDECREF(events);
    PyErr_Clear();
    PyErr_SetRaisedException(stored);
    return nullptr;
  }
  return result_dict(r);
}

// Python's rules for a signature whose first `positional` parameters may be
// given by position and whose first `required` ones must be given.
bool bind_arguments(const char* function, const char* const* names, Py_ssize_t positional, Py_ssize_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** values) {
  if (nargs > positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd were given", function, positional,
                 nargs);
    return false;
  }
  std::vector<bool> given(16, false);
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    values[i] = args[i];
    given[static_cast<size_t>(i)] = true;
  }
  const Py_ssize_t nk = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < nk; ++i) {
    const char* key = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, i));
    if (!key) return false;
    size_t k = 0;
    while (names[k] && std::string_view(names[k]) != key) ++k;
    if (!names[k]) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", function, key);
      return false;
    }
    if (given[k]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, key);
      return false;
    }
    values[k] = args[nargs + i];
    given[k] = true;
  }
  for (Py_ssize_t k = 0; k < required; ++k)
    if (!given[static_cast<size_t>(k)]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", function, names[k]);
      return false;
    }
  return true;
}

PyObject* session_eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* names[] = {"code", "bindings", "timeout", "echo", "show", nullptr};
    PyObject* values[5] = {Py_None, nullptr, Py_None, Py_False, Py_None};
    if (!bind_arguments("eval", names, 0, 0, args, nargs, kwnames, values)) return nullptr;
    Work work;
    if (values[0] != Py_None) {
      Py_ssize_t n = 0;
      const char* t = PyUnicode_Check(values[0]) ? PyUnicode_AsUTF8AndSize(values[0], &n) : nullptr;
      if (!t) {
        if (!PyErr_Occurred())
          PyErr_Format(PyExc_TypeError, "eval() argument 'code' must be str or None, not %s",
                       Py_TYPE(values[0])->tp_name);
        return nullptr;
      }
      work.code = std::string(t, static_cast<size_t>(n));
    }
    if (values[1] && values[1] != Py_None) {
      if (PyUnicode_Check(values[1]) || PyDict_Check(values[1]) || !PySequence_Check(values[1])) {
        PyErr_Format(PyExc_TypeError, "eval() argument 'bindings': a %s cannot be taken as a sequence of pairs",
                     Py_TYPE(values[1])->tp_name);
        return nullptr;
      }
      PyObject* seq = PySequence_Fast(values[1], "eval() argument 'bindings' must be a sequence of pairs");
      if (!seq) return nullptr;
      const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
      for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PySequence_Fast_GET_ITEM(seq, i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(pair, 0))) {
          PyErr_SetString(PyExc_TypeError, "eval() argument 'bindings' must hold (str, value) pairs");
          Py_DECREF(seq);
          return nullptr;
        }
        Py_ssize_t size = 0;
        const char* name = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(pair, 0), &size);
        Outcome value;
        if (!name || !operand_from_python(PyTuple_GET_ITEM(pair, 1), value)) {
          Py_DECREF(seq);
          return nullptr;
        }
        work.bindings.emplace_back(std::string(name, static_cast<size_t>(size)), std::move(value));
      }
      Py_DECREF(seq);
    }
    if (!PyBool_Check(values[3])) {
      PyErr_Format(PyExc_TypeError, "eval() argument 'echo' must be bool, not %s", Py_TYPE(values[3])->tp_name);
      return nullptr;
    }
    if (values[4] != Py_None && !PyCallable_Check(values[4])) {
      PyErr_Format(PyExc_TypeError, "eval() argument 'show' must be callable or None, not %s",
                   Py_TYPE(values[4])->tp_name);
      return nullptr;
    }
    RunOptions options;
    if (!run_options_new(values[2], values[3] == Py_True, options)) return nullptr;
    return eval_result(reinterpret_cast<SessionObject*>(self), std::move(work), std::move(options), values[4]);
  });
}

PyObject* session_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* names[] = {"function", "args", "timeout", "show", nullptr};
    PyObject* values[4] = {nullptr, nullptr, Py_None, Py_None};
    if (!bind_arguments("call", names, 2, 2, args, nargs, kwnames, values)) return nullptr;
    Work work;
    work.call = true;
    if (!is_instance_of_function_class(values[0])) {
      if (values[0] == Py_None)
        PyErr_SetString(PyExc_TypeError, "'None' is not an instance of '_Function'");
      else
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '_Function'", Py_TYPE(values[0])->tp_name);
      return nullptr;
    }
    work.function = function_of(values[0]);
    if (PyUnicode_Check(values[1]) || !PySequence_Check(values[1])) {
      PyErr_Format(PyExc_TypeError, "call() argument 'args': a %s cannot be taken as a sequence",
                   Py_TYPE(values[1])->tp_name);
      return nullptr;
    }
    PyObject* seq = PySequence_Fast(values[1], "call() argument 'args' must be a sequence");
    if (!seq) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
      Item item;
      if (!item_from_python(PySequence_Fast_GET_ITEM(seq, i), item)) {
        Py_DECREF(seq);
        return nullptr;
      }
      work.arguments.push_back(std::move(item));
    }
    Py_DECREF(seq);
    if (values[3] != Py_None && !PyCallable_Check(values[3])) {
      PyErr_Format(PyExc_TypeError, "call() argument 'show' must be callable or None, not %s",
                   Py_TYPE(values[3])->tp_name);
      return nullptr;
    }
    RunOptions options;
    if (!run_options_new(values[2], false, options)) return nullptr;
    return eval_result(reinterpret_cast<SessionObject*>(self), std::move(work), std::move(options), values[3]);
  });
}

PyObject* text_list(const std::vector<std::string>& texts) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(texts.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < texts.size(); ++i) {
    PyObject* t = PyUnicode_FromStringAndSize(texts[i].data(), static_cast<Py_ssize_t>(texts[i].size()));
    if (!t) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), t);
  }
  return list;
}

PyObject* session_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* names[] = {"prefix", "classes", "complete", nullptr};
    PyObject* values[3] = {nullptr, nullptr, Py_False};
    if (!bind_arguments("names", names, 3, 0, args, nargs, kwnames, values)) return nullptr;
    std::string prefix;
    if (values[0]) {
      Py_ssize_t n = 0;
      const char* t = PyUnicode_Check(values[0]) ? PyUnicode_AsUTF8AndSize(values[0], &n) : nullptr;
      if (!t) {
        if (!PyErr_Occurred())
          PyErr_Format(PyExc_TypeError, "names() argument 'prefix' must be str, not %s", Py_TYPE(values[0])->tp_name);
        return nullptr;
      }
      prefix.assign(t, static_cast<size_t>(n));
    }
    std::vector<int64_t> classes{2, 3, 4};
    if (values[1]) {
      if (PyUnicode_Check(values[1]) || !PySequence_Check(values[1])) {
        PyErr_Format(PyExc_TypeError, "names() argument 'classes': a %s cannot be taken as a sequence",
                     Py_TYPE(values[1])->tp_name);
        return nullptr;
      }
      PyObject* seq = PySequence_Fast(values[1], "names() argument 'classes' must be a sequence");
      if (!seq) return nullptr;
      classes.clear();
      for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
        const long long c = PyLong_AsLongLong(PySequence_Fast_GET_ITEM(seq, i));
        if (c == -1 && PyErr_Occurred()) {
          Py_DECREF(seq);
          return nullptr;
        }
        classes.push_back(c);
      }
      Py_DECREF(seq);
    }
    if (!PyBool_Check(values[2])) {
      PyErr_Format(PyExc_TypeError, "names() argument 'complete' must be bool, not %s", Py_TYPE(values[2])->tp_name);
      return nullptr;
    }
    auto* s = reinterpret_cast<SessionObject*>(self);
    auto lock = take_session(s);
    const auto found = values[2] == Py_True ? sorted_names(**s->session, prefix)
                                            : visible_names(**s->session, classes, prefix);
    lock.unlock();
    return text_list(found);
  });
}

PyObject* session_inspect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* names[] = {"name", "function", nullptr};
    PyObject* values[2] = {Py_None, Py_None};
    if (!bind_arguments("inspect", names, 0, 0, args, nargs, kwnames, values)) return nullptr;
    std::optional<std::string> name;
    if (values[0] != Py_None) {
      Py_ssize_t n = 0;
      const char* t = PyUnicode_Check(values[0]) ? PyUnicode_AsUTF8AndSize(values[0], &n) : nullptr;
      if (!t) {
        if (!PyErr_Occurred())
          PyErr_Format(PyExc_TypeError, "inspect() argument 'name' must be str or None, not %s",
                       Py_TYPE(values[0])->tp_name);
        return nullptr;
      }
      name.emplace(t, static_cast<size_t>(n));
    }
    if (values[1] != Py_None && !is_instance_of_function_class(values[1])) {
      PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '_Function'", Py_TYPE(values[1])->tp_name);
      return nullptr;
    }
    auto* s = reinterpret_cast<SessionObject*>(self);
    auto lock = take_session(s);
    std::optional<Description> d;
    if (name)
      d = describe_by_category(**s->session, *name);
    else if (values[1] != Py_None)
      d = describe_function(function_of(values[1]), **s->session);
    lock.unlock();
    if (!d) Py_RETURN_NONE;
    PyObject* record = PyDict_New();
    if (!record) return nullptr;
    const std::pair<const char*, const std::string*> members[] = {
        {"kind", &d->category}, {"source", &d->text}, {"help", &d->help}};
    for (const auto& [key, value] : members) {
      PyObject* t = PyUnicode_FromStringAndSize(value->data(), static_cast<Py_ssize_t>(value->size()));
      if (!t || PyDict_SetItemString(record, key, t) < 0) {
        Py_XDECREF(t);
        Py_DECREF(record);
        return nullptr;
      }
      Py_DECREF(t);
    }
    return record;
  });
}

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
    {"eval", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(session_eval)),
     METH_FASTCALL | METH_KEYWORDS,
     "eval($self, *, code=None, bindings=..., timeout=None, echo=False, show=None)\n--\n\n"
     "Runs KVR `code` after binding `bindings`. `show` is called with each output event as KVR produces it, "
     "so output and input\nprompts appear in order."},
    {"call", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(session_call)),
     METH_FASTCALL | METH_KEYWORDS,
     "call($self, function, args, *, timeout=None, show=None)\n--\n\nCalls `function` with `args`, as `eval` runs code."},
    {"inspect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(session_inspect)),
     METH_FASTCALL | METH_KEYWORDS, "inspect($self, *, name=None, function=None)\n--\n\n"},
    {"names", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(session_names)),
     METH_FASTCALL | METH_KEYWORDS, "names($self, prefix=\"\", classes=..., complete=False)\n--\n\n"},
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
