// _Session: one interpreter session, whose runs let the interpreter lock go
// once they last, so that other threads may run and interrupt them.
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "error/presentation.hpp"
#include "eval/outside.hpp"
#include "execution/output_events.hpp"
#include "inspection/names.hpp"
#include "json/json.hpp"
#include "number/float_bounds.hpp"
#include "protocol/run_json.hpp"
#include "python/classes.hpp"

namespace kavrel::python {

bool timeout_argument(PyObject* timeout, const char* fname, std::optional<double>& out) {
  if (!timeout || timeout == Py_None) return true;
  const double seconds = PyFloat_AsDouble(timeout);
  if (seconds == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s() argument 'timeout' must be a real number or None, not %s", fname,
                   Py_TYPE(timeout)->tp_name);
    }
    return false;
  }
  out = seconds;
  return true;
}

namespace {

// A run's time limit from its timeout in seconds.
bool run_limit(std::optional<double> timeout, std::optional<std::chrono::nanoseconds>& limit) {
  if (timeout) {
    const double seconds = *timeout;
    if (!(seconds >= 0) || std::isinf(seconds)) {
      PyErr_SetString(PyExc_ValueError, "timeout must be finite and nonnegative");
      return false;
    }
    // A limit past what the clock can hold is none, as the worker reads a
    // timeout_ms past its own bound.
    const double ns = std::round(seconds * 1e9);
    if (ns < TWO_63) limit = std::chrono::nanoseconds(static_cast<int64_t>(ns));
  }
  return true;
}

}  // namespace

bool run_options_new(std::optional<double> timeout, bool echo, RunOptions& options) {
  if (!run_limit(timeout, options.time_limit)) return false;
  options.echo = echo;
  options.interrupt = make_interrupt_flag();
  return true;
}

namespace {

// A str's UTF-8, which lives and stays as it is while the str does; compact
// ASCII is its own, read in place. None with the error set.
[[gnu::always_inline]] inline std::optional<std::string_view> utf8_of(PyObject* str) {
  if (PyUnicode_IS_COMPACT_ASCII(str))
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(str)), size_t(PyUnicode_GET_LENGTH(str)));
  Py_ssize_t n = 0;
  const char* t = PyUnicode_AsUTF8AndSize(str, &n);
  if (!t) return std::nullopt;
  return std::string_view(t, size_t(n));
}

// None leaves `out` empty; else a str, or a TypeError naming the parameter.
// The text is the str's own UTF-8, which lives and stays as it is while the
// caller's arguments hold the str: for the whole call.
[[gnu::always_inline]] inline bool optional_text_argument(PyObject* o, const char* fname, const char* param,
                                                          std::optional<std::string_view>& out) {
  if (o == Py_None) return true;
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str or None, not %s", fname, param, Py_TYPE(o)->tp_name);
    return false;
  }
  out = utf8_of(o);
  return out.has_value();
}

struct SessionHooks;

// Who runs the session. Every entry arrives holding the interpreter lock and
// changes this only while it holds it, so taking a free session costs a flag,
// not a mutex; only a thread that finds it busy waits, on `freed`, with the
// interpreter lock released.
struct SessionGate {
  std::atomic<bool> busy{false};  // also read by waiters without the interpreter lock
  std::thread::id holder;         // the running thread while busy
  size_t waiters = 0;
  std::mutex mutex;  // over the waiters' look at `busy`
  std::condition_variable freed;
};

struct SessionObject {
  PyObject_HEAD
  SessionGate* gate;
  std::unique_ptr<Session>* session;
  // The running evaluation's flag. Read and written only with the
  // interpreter lock held (by `interrupt` and by a run before it starts and
  // after it ends), which serialises them; a run lets the interpreter lock
  // go meanwhile, so `interrupt` waits for no run.
  InterruptFlag* slot;
  SessionHooks* hooks;    // touched only by the holder of the gate
  PyObject* const* keys;  // the result record's, looked up once
  PyObject* kept_result;  // see result_dict; with the interpreter lock held
  // The kept result as its last writer left it: the dict's version then, and
  // the value and output list it held (borrowed from it). See rewritten_result.
  uint64_t kept_version;
  PyObject* kept_value;
  PyObject* kept_output;
  // See blank_record; with the interpreter lock held. Two: a caller's loop
  // `r = s.eval(…)` still holds the last record while the next is made.
  PyObject* blank[2];
  PyObject* blank_output[2];  // each blank's list, which the blank holds
  unsigned next_blank;        // the blank a new list goes into
};

// The stored exception of a run: its hooks and the runner share it.
struct CallbackState {
  std::mutex mutex;
  Owned exception;  // touched only with the interpreter lock held; empty once a run is answered
  std::atomic<bool> stored{false};  // whether `exception` may hold one: the answer looks no further when not
};

struct EventBuffer {
  std::mutex mutex;
  std::vector<OutputEvent> events;
};

// The interpreter lock for a hook's Python code, taken as any thread takes it.
class HookPython {
 public:
  HookPython() : gil_(PyGILState_Ensure()) {}
  ~HookPython() { PyGILState_Release(gil_); }
  HookPython(const HookPython&) = delete;
  HookPython& operator=(const HookPython&) = delete;

 private:
  PyGILState_STATE gil_;
};

void store_exception(CallbackState& state, bool replace) {
  Owned e(PyErr_GetRaisedException());
  std::lock_guard guard(state.mutex);
  if (!state.exception || replace) std::swap(state.exception.p, e.p);
  state.stored.store(true, std::memory_order_release);
}

class PythonStdin final : public StdinAccess {
 public:
  explicit PythonStdin(std::shared_ptr<CallbackState> state) : state_(std::move(state)) {}
  // The flag that a Ctrl-C inside a read raises: the running one's.
  void raises(const InterruptFlag& flag) {
    if (flag_ != flag) flag_ = flag;  // most runs reuse the last run's flag
  }

  LineResult read_line(std::string_view prompt) override {
    LineResult result = std::optional<std::string>{};
    {
      const HookPython python;
      Owned line(PyObject_CallMethod(PyImport_AddModule("builtins"), "input", "s#", prompt.data(),
                                     static_cast<Py_ssize_t>(prompt.size())));
      if (line && PyUnicode_Check(line.p)) {
        Py_ssize_t n = 0;
        const char* t = PyUnicode_AsUTF8AndSize(line.p, &n);
        if (t) result = std::optional<std::string>(std::string(t, static_cast<size_t>(n)));
      } else if (!line && PyErr_ExceptionMatches(PyExc_EOFError)) {
        PyErr_Clear();
      }
      if (PyErr_Occurred() || (line && !PyUnicode_Check(line.p))) result = std::unexpected(failure());
    }
    return result;
  }

  InputResult read_all() override {
    InputResult result = std::string();
    {
      const HookPython python;
      PyObject* in = PySys_GetObject("stdin");
      Owned text(in ? PyObject_CallMethod(in, "read", nullptr) : nullptr);
      if (text && PyUnicode_Check(text.p)) {
        Py_ssize_t n = 0;
        const char* t = PyUnicode_AsUTF8AndSize(text.p, &n);
        if (t) result = std::string(t, static_cast<size_t>(n));
      }
      if (!in)
        result = std::unexpected(StdinError(std::make_error_code(std::errc::bad_file_descriptor),
                                            "RuntimeError: lost sys.stdin"));
      else if (PyErr_Occurred() || (text && !PyUnicode_Check(text.p)))
        result = std::unexpected(failure());
    }
    return result;
  }

 private:
  // The pending Python exception, or a read that gave no text, as the read's
  // failure. A Ctrl-C stops the run in both reads (and is raised again after
  // it), so a program's error guard cannot swallow it.
  StdinError failure() {
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
      store_exception(*state_, true);
      flag_->store(true);
      return std::make_error_code(std::errc::interrupted);
    }
    if (!PyErr_Occurred()) return StdinError(std::make_error_code(std::errc::io_error), "TypeError: not a str");
    Owned e(PyErr_GetRaisedException());
    std::string message;
    if (Owned name(PyType_GetName(Py_TYPE(e.p))); name)
      if (const char* t = PyUnicode_AsUTF8(name.p)) message = t;
    message += ": ";
    if (Owned text(PyObject_Str(e.p)); text)
      if (const char* t = PyUnicode_AsUTF8(text.p)) message += t;
    PyErr_Clear();
    e.reset();
    return StdinError(std::make_error_code(std::errc::io_error), std::move(message));
  }

  std::shared_ptr<CallbackState> state_;
  InterruptFlag flag_;
};

PyObject* event_list(const std::vector<OutputEvent>& events) {
  return list_new(events.size(), [&](size_t i) { return python_from_json(output_event_json(events[i])); });
}

[[gnu::hot]] PyObject* value_object(RunResult& r) {
  if (r.function) return function_object_new(r.function);
  if (r.op) return operator_object_new(r.op);
  if (r.value) return array_object_new(std::move(*r.value));
  Py_RETURN_NONE;
}

// A dict's version, which every change to any dict sets anew, unique in the
// interpreter. 0, which turns off the road that relies on it, past 3.12:
// later CPythons deprecate the field and need not keep it.
[[gnu::always_inline]] inline uint64_t dict_version(PyObject* d) noexcept {
#if PY_VERSION_HEX < 0x030D0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return reinterpret_cast<PyDictObject*>(d)->ma_version_tag;
#pragma GCC diagnostic pop
#else
  return 0;
#endif
}

// Notes the kept result as just written, with the value and list it holds.
void note_kept(SessionObject* self, PyObject* value, PyObject* output) noexcept {
  self->kept_version = dict_version(self->kept_result);
  self->kept_value = value;
  self->kept_output = output;
}

void forget_kept(SessionObject* self) noexcept {
  Py_CLEAR(self->kept_result);
  self->kept_version = 0;
}

// The kept result dict when the caller has let it go (the session's is its
// only reference) and it still holds just the three keys in their order;
// null otherwise, and then it is no longer kept.
PyObject* reusable_result(SessionObject* self, PyObject* const* keys) {
  PyObject* d = self->kept_result;
  if (!d) return nullptr;
  bool intact = Py_REFCNT(d) == 1 && PyDict_CheckExact(d) && PyDict_GET_SIZE(d) == 3;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  for (int i = 0; intact && PyDict_Next(d, &pos, &key, &value); ++i) intact = key == keys[i];
  if (intact) return Py_NewRef(d);
  forget_kept(self);
  return nullptr;
}

// A new record {"value": None, "output": [], "error": None}: a copy of one
// of the session's two blanks, which takes their table as it stands (three
// stores into an empty dict build one), and shares the blank's empty list
// while no other record holds it, as a dropped record leaves it; else the
// blank takes a new one. A list is no value: keeping it keeps nothing of
// the run.
PyObject* blank_record(SessionObject* self, PyObject* const* keys) {
  for (int i = 0; i < 2; ++i) {
    PyObject* list = self->blank_output[i];
    if (list && Py_REFCNT(list) == 1 && PyList_GET_SIZE(list) == 0) return PyDict_Copy(self->blank[i]);
  }
  const unsigned i = self->next_blank;
  Owned list(PyList_New(0));
  if (!list) return nullptr;
  if (!self->blank[i]) {
    Owned d(PyDict_New());
    if (!d) return nullptr;
    for (int k = 0; k < 3; ++k)
      if (PyDict_SetItem(d.p, keys[k], k == 1 ? list.p : Py_None) < 0) return nullptr;
    self->blank[i] = d.take();
  } else if (PyDict_SetItem(self->blank[i], keys[1], list.p) < 0) {
    return nullptr;
  }
  self->blank_output[i] = list.p;
  self->next_blank ^= 1;
  return PyDict_Copy(self->blank[i]);
}

bool is_blank_output(const SessionObject* self, const PyObject* list) {
  return list == self->blank_output[0] || list == self->blank_output[1];
}

// The kept result once more, its value rewritten in place, where its caller
// has let it and its value go and nothing has changed it since it was
// written: its version says that it holds the same value, output list and
// error, in the same order. A light answer to a loop's eval then touches no
// dict and makes no object. Null (nothing raised) where it cannot serve so.
[[gnu::hot]] PyObject* rewritten_result(SessionObject* self, RunResult& r) {
  PyObject* d = self->kept_result;
  if (!d || !r.value || Py_REFCNT(d) != 1 || self->kept_version == 0 || dict_version(d) != self->kept_version)
    return nullptr;
  // A blank's list is held by its blank too.
  PyObject* output = self->kept_output;
  const Py_ssize_t holders = is_blank_output(self, output) ? 2 : 1;
  if (PyList_GET_SIZE(output) != 0 || Py_REFCNT(output) != holders) return nullptr;
  // An _Array has no weak references and no subclasses, and holds no other
  // object: with the dict its only holder, nothing else can see it change.
  PyObject* value = self->kept_value;
  if (Py_REFCNT(value) != 1 || !cached_array_type || !Py_IS_TYPE(value, cached_array_type)) return nullptr;
  array_object_assign(value, std::move(*r.value));
  return Py_NewRef(d);
}

// A value the kept record may go on holding once its caller lets it go, as
// it holds a scalar: at most a few numbers or characters in a store of their
// own, and nothing that keeps more alive (items, axis keys, the run of an
// arena's blocks, a deferred store's maker).
[[gnu::hot]] bool light_value(const Item& v) noexcept {
  if (v.tag() != Tag::Array) return v.tag() != Tag::Rational;
  const Array& a = v.as_array();
  const Storage& s = a.store();
  const StorageKind k = s.kind();
  // The length first: it turns away a large answer at once.
  const size_t bytes = kind_info(k).size;
  if (k == StorageKind::Mixed || s.size() * bytes > BLOCK_ELEMENT_BYTES) return false;
  return !a.axis_info() && a.block_run_at == 0 && !s.deferred() && s.capacity() * bytes <= BLOCK_ELEMENT_BYTES;
}

// A result that holds nothing large (no output, no error, at most a scalar
// or a short vector of numbers) is kept, and once its caller has dropped it
// the next result is written into it, as CPython's own iterators reuse their
// result tuples: such an answer then makes no dict, and frees none.
PyObject* result_dict(SessionObject* self, RunResult& r) {
  const bool light = r.output.empty() && !r.error && !r.function && !r.op && (!r.value || light_value(*r.value));
  if (light)
    if (PyObject* again = rewritten_result(self, r)) return again;
  PyObject* const* keys = self->keys;
  // Only a light result goes into the kept dict: a large one there would
  // stay alive after its caller let it go.
  Owned d(light ? reusable_result(self, keys) : nullptr);
  // A kept light result holds an empty output list that only it holds and
  // no error: both serve again as they are.
  if (d) {
    PyObject* output = PyDict_GetItemWithError(d.p, keys[1]);
    // A blank's list is held by its blank too.
    const Py_ssize_t holders = is_blank_output(self, output) ? 2 : 1;
    const bool keep_rest = output && PyList_CheckExact(output) && PyList_GET_SIZE(output) == 0 &&
                           Py_REFCNT(output) == holders && PyDict_GetItemWithError(d.p, keys[2]) == Py_None;
    Owned parts[3] = {Owned(value_object(r)), Owned(keep_rest ? nullptr : PyList_New(0)),
                      Owned(keep_rest ? nullptr : Py_NewRef(Py_None))};
    for (int i = 0; i < (keep_rest ? 1 : 3); ++i)
      if (!parts[i] || PyDict_SetItem(d.p, keys[i], parts[i].p) < 0) {
        forget_kept(self);
        return nullptr;
      }
    note_kept(self, parts[0].p, keep_rest ? output : parts[1].p);
    return d.take();
  }
  Owned value(value_object(r));
  if (!value) return nullptr;
  if (r.output.empty()) {
    // A blank's members but the ones this result has.
    d.reset(blank_record(self, keys));
    if (!d || (value.p != Py_None && PyDict_SetItem(d.p, keys[0], value.p) < 0)) return nullptr;
    if (r.error) {
      Owned error(python_from_json(error_record_json(*r.error)));
      if (!error || PyDict_SetItem(d.p, keys[2], error.p) < 0) return nullptr;
    }
  } else {
    d.reset(result_record_of(value.take(), event_list(r.output),
                             r.error ? python_from_json(error_record_json(*r.error)) : Py_NewRef(Py_None), keys));
    if (!d) return nullptr;
  }
  if (light && !self->kept_result) {
    self->kept_result = Py_NewRef(d.p);
    PyObject* output = PyDict_GetItemWithError(d.p, keys[1]);
    note_kept(self, value.p, output);
    if (!output || !PyList_CheckExact(output)) self->kept_version = 0;
  }
  return d.take();
}

// A call's members, where the call keeps them while there are few: most
// calls pass one or two, and a vector for them is an allocation per call.
template <class T, size_t N>
class FewMembers {
 public:
  FewMembers() noexcept {}  // NOLINT: the few are made as they come
  ~FewMembers() { std::destroy_n(few_, count_); }
  FewMembers(const FewMembers&) = delete;
  FewMembers& operator=(const FewMembers&) = delete;

  void reserve(size_t n) {
    if (n > N) many_.reserve(n);
  }
  // A member made in its place from its parts.
  template <class... Parts>
  T& emplace_back(Parts&&... parts) {
    if (count_ < N && many_.capacity() == 0) return *new (&few_[count_++]) T(std::forward<Parts>(parts)...);
    if (count_ != 0) {  // more than were reserved for: all move to the vector
      many_.reserve(2 * N);
      for (size_t i = 0; i < count_; ++i) many_.push_back(std::move(few_[i]));
      std::destroy_n(few_, std::exchange(count_, 0));
    }
    return many_.emplace_back(std::forward<Parts>(parts)...);
  }
  void push_back(T&& member) { emplace_back(std::move(member)); }
  void push_back(const T& member) { emplace_back(member); }
  std::span<T> members() noexcept { return count_ ? std::span<T>(few_, count_) : std::span<T>(many_); }

 private:
  union {
    T few_[N];  // the first count_ made
  };
  size_t count_ = 0;
  std::vector<T> many_;
};

// A pair, and with it its name's str and its value's instance, neither of
// which ever changes: the name and the value are read in place.
struct Binding {
  PyObject* pair;         // the sequence's, or the work's own once it holds its pairs
  std::string_view name;  // the str's UTF-8, which lives as long as the str
  const Item* array = nullptr;                // an _Array's value, or
  const Ref<FunctionValue>* function = nullptr;  // a _Function's

  Binding(PyObject* p, std::string_view n) : pair(p), name(n) {}
};

struct Work {
  Work() = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  [[gnu::always_inline]] ~Work() {
    if (pairs_held) [[unlikely]]
      let_go_pairs();
  }
  // The pairs stand in the caller's sequence, which the call holds, and
  // are read there until anything may change it: code of the caller's (a
  // timeout's __float__ may empty the list), or another thread while this
  // one waits for a busy session. The work holds them itself from then on.
  void hold_pairs() {
    if (pairs_held) return;
    for (const Binding& b : bindings.members()) Py_INCREF(b.pair);
    pairs_held = true;
  }
  [[gnu::noinline]] void let_go_pairs() {
    for (const Binding& b : bindings.members()) Py_DECREF(b.pair);
  }

  FewMembers<Binding, 4> bindings;
  bool pairs_held = false;
  std::optional<std::string_view> code;  // held by the call's arguments
  // The called _Function's own value: the caller holds the instance, which
  // never changes, for the whole call.
  const Ref<FunctionValue>* function = nullptr;
  FewMembers<Item, 2> arguments;
  bool call = false;
  // What the caller asked of the run besides: its options are made from
  // these only as the run is entered, in place.
  std::optional<std::chrono::nanoseconds> time_limit;
  bool echo = false;
  PyObject* show = Py_None;  // held by the call's arguments
};

// The session's gate, held by one thread until released (with the
// interpreter lock held).
class SessionHold {
 public:
  explicit SessionHold(SessionObject* self) : self_(self) {
    self_->gate->holder = std::this_thread::get_id();
    self_->gate->busy.store(true, std::memory_order_relaxed);
  }
  SessionHold(SessionHold&& other) noexcept : self_(std::exchange(other.self_, nullptr)) {}
  SessionHold& operator=(SessionHold&&) = delete;
  ~SessionHold() { release(); }
  void release() noexcept {
    if (!self_) return;
    SessionGate& gate = *self_->gate;
    gate.holder = std::thread::id();
    if (gate.waiters == 0) {
      gate.busy.store(false, std::memory_order_relaxed);
    } else {
      std::lock_guard guard(gate.mutex);
      gate.busy.store(false, std::memory_order_relaxed);
      gate.freed.notify_all();
    }
    self_ = nullptr;
  }

 private:
  SessionObject* self_;
};

// Takes the gate of a busy session, waiting for it with the interpreter
// lock released. The thread that holds it is running the session, and calls
// it again only from the run's hooks (output, input, signal handlers):
// waiting would never end, so that is a RuntimeError and std::nullopt.
[[gnu::noinline]] std::optional<SessionHold> take_busy_session(SessionObject* self) {
  SessionGate& gate = *self->gate;
  if (gate.holder == std::this_thread::get_id()) {
    PyErr_SetString(PyExc_RuntimeError, "the session is running: it cannot be called from inside its own run");
    return std::nullopt;
  }
  // Counted as a waiter before the interpreter lock goes, so that the holder,
  // which frees the gate only with it, knows to wake this thread.
  while (gate.busy.load(std::memory_order_relaxed)) {
    ++gate.waiters;
    Py_BEGIN_ALLOW_THREADS
    {
      std::unique_lock guard(gate.mutex);
      gate.freed.wait(guard, [&] { return !gate.busy.load(std::memory_order_relaxed); });
    }
    Py_END_ALLOW_THREADS
    --gate.waiters;
  }
  return std::optional<SessionHold>(std::in_place, self);
}

// Takes the session's gate: at once when it is free, as it mostly is.
inline std::optional<SessionHold> take_session(SessionObject* self) {
  if (self->gate->busy.load(std::memory_order_relaxed)) [[unlikely]]
    return take_busy_session(self);
  return std::optional<SessionHold>(std::in_place, self);
}

// What hooks a session's runs to Python: interrupt polls see Python's signals,
// input reads Python's stdin, and an exception in a hook is stored and stops
// the run. Made with the session, lent to each run and emptied by its answer.
struct SessionHooks {
  std::shared_ptr<CallbackState> state = std::make_shared<CallbackState>();
  std::shared_ptr<EventBuffer> buffer = std::make_shared<EventBuffer>();
  PollCallback poll;
  std::shared_ptr<PythonStdin> input;
  // The last run's flag when nothing raised it. Once the slot has let go of
  // it nothing can, so it serves the next run as a fresh one would.
  InterruptFlag spare;

  SessionHooks() {
    poll = std::make_shared<std::function<bool()>>([state = state] {
      {
        std::lock_guard guard(state->mutex);
        if (state->exception) return true;
      }
      const HookPython python;
      const bool raised = PyErr_CheckSignals() != 0;
      if (raised) store_exception(*state, true);
      return raised;
    });
    input = std::make_shared<PythonStdin>(state);
  }
};

// A run's options: the work's asks, the running flag, and the session's hooks
// lent to it, with each output event going to `show` (unless None) as it comes.
[[gnu::hot]] RunOptions hooked_options(SessionHooks& hooks, const EvalControl& control, const Work& work,
                          const InterruptFlag& interrupt, HostLock* host_lock) {
  RunOptions options;
  options.time_limit = work.time_limit;
  options.echo = work.echo;
  options.interrupt = interrupt;
  options.host_lock = host_lock;
  if (PyObject* show = work.show; show != Py_None) {
    Py_INCREF(show);
    // Released from whichever thread drops the last copy.
    std::shared_ptr<PyObject> callable(show, [](PyObject* o) {
      PyGILState_STATE g = PyGILState_Ensure();
      Py_DECREF(o);
      PyGILState_Release(g);
    });
    options.event_sink = std::make_shared<std::function<void(OutputEvent&&)>>(
        [state = hooks.state, buffer = hooks.buffer, callable](OutputEvent&& event) {
          {
            std::lock_guard guard(buffer->mutex);
            buffer->events.push_back(event);
          }
          const HookPython python;
          Owned d(python_from_json(output_event_json(event)));
          Owned r(d ? PyObject_CallOneArg(callable.get(), d.p) : nullptr);
          d.reset();
          if (!r) store_exception(*state, false);
        });
  }
  // The session is run by this instance alone, which outlives its every
  // run: the poll and the input it lent the last run serve the next.
  options.keep_hooks = true;
  if (control.poll != hooks.poll) options.poll = hooks.poll;
  hooks.input->raises(options.interrupt);
  if (control.stdin_access != hooks.input) options.stdin_access = hooks.input;
  return options;
}

// How a run ended, before Python hears of it.
struct RunEnd {
  RunResult result;  // with the events the hooks held
  Owned stored;      // the exception a hook stored
  std::string fault;  // an internal fault's message
  bool refused = false;  // a binding the session would not take

  RunEnd() = default;
  // The result made in place: a RunResult moved is a dozen members.
  template <class Run>
  explicit RunEnd(Run&& run) : result(run()) {}
};

// The interpreter lock over a run: kept while the run is short, as NumPy
// keeps it for a small ufunc, and let go by the run itself at its first real
// look or before it may wait for another thread, so that other threads run
// meanwhile and may interrupt it; taken back at the end if it went.
class InterpreterLock final : public HostLock {
 public:
  InterpreterLock() = default;
  ~InterpreterLock() { take_back(); }
  InterpreterLock(const InterpreterLock&) = delete;
  InterpreterLock& operator=(const InterpreterLock&) = delete;

  void let_go() noexcept override { saved_ = PyEval_SaveThread(); }
  void take_back() noexcept {
    if (saved_) PyEval_RestoreThread(std::exchange(saved_, nullptr));
  }

 private:
  PyThreadState* saved_ = nullptr;
};

// Binds and runs the work, its options made by `options()` as the run takes
// them; exhausted memory or an internal fault ends it.
template <class Options>
RunEnd run_work(Session& s, Work& work, Options&& options) {
  const EvaluationMark mark = evaluation_mark(s);
  try {
    for (const Binding& b : work.bindings.members())
      if (!(b.array ? session_bind_value(s, b.name, *b.array) : session_bind_value(s, b.name, *b.function))) {
        RunEnd refused;
        refused.refused = true;
        return refused;
      }
    if (work.call)
      return RunEnd(
          [&] { return call_function_members(s, *work.function, work.arguments.members(), options()); });
    if (work.code) return RunEnd([&] { return run_source(s, *work.code, options()); });
    return RunEnd();
  } catch (const std::bad_alloc&) {
    // A run answers exhausted memory itself; this is the bindings before it.
    RunEnd end;
    end.result.output = recover_from_fault(s, mark);
    const Ref<SourceText> source = make_source(work.call ? "<call>" : "<input>", std::string(work.code.value_or("")));
    end.result.error = make_error(SourceSpan{source, 0, source->text.size()}, ErrorCode::Limit, "out of memory");
    return end;
  } catch (const std::exception& e) {
    RunEnd end;
    end.fault = e.what();
    if (end.fault.empty()) end.fault = "internal fault";
    recover_from_fault(s, mark);
    return end;
  }
}

// Binds and runs the work under the session's gate, the interpreter lock let
// go as the run lasts; the run's interrupt flag is the session's slot meanwhile.
RunEnd run_gated(SessionObject* self, SessionHold& hold, Work& work) {
  SessionHooks& hooks = *self->hooks;
  *self->slot = hooks.spare ? std::move(hooks.spare) : make_interrupt_flag();
  RunEnd end = [&] {
    InterpreterLock held;
    Session& s = **self->session;
    return run_work(s, work, [&] { return hooked_options(hooks, s.control, work, *self->slot, &held); });
  }();
  if ((*self->slot)->load()) self->slot->reset();
  else hooks.spare = std::move(*self->slot);
  // Emptied while the session is still this run's: the next run's hooks are these.
  if (work.show != Py_None) {  // only `show` fills the event buffer
    std::lock_guard guard(hooks.buffer->mutex);
    for (auto& e : hooks.buffer->events) end.result.output.push_back(std::move(e));
    hooks.buffer->events.clear();
  }
  if (hooks.state->stored.load(std::memory_order_acquire)) {
    std::lock_guard guard(hooks.state->mutex);
    end.stored.reset(hooks.state->exception.take());
    hooks.state->stored.store(false, std::memory_order_relaxed);
  }
  hold.release();
  return end;
}

// Raises the exception a hook stored (taken over), carrying the run's output
// as `output` (the plain texts) and `events`.
PyObject* raise_stored(PyObject* exception, const std::vector<OutputEvent>& output) {
  Owned stored(exception);
  {
    Owned texts(PyList_New(0));
    for (const auto& e : output) {
      auto it = e.data.find("text/plain");
      const std::string* t =
          it != e.data.end() && it->second.tag == MimeData::Tag::Text ? &it->second.text : nullptr;
      Owned s(t ? text_object(*t) : PyUnicode_FromString(""));
      if (texts && s) PyList_Append(texts.p, s.p);
    }
    Owned events(event_list(output));
    if (texts && events) {
      PyObject_SetAttrString(stored.p, "output", texts.p);
      PyObject_SetAttrString(stored.p, "events", events.p);
    }
  }
  PyErr_Clear();
  PyErr_SetRaisedException(stored.take());
  return nullptr;
}

// The answer to a run: its result record, or the exception of a fault, of a
// refused binding or of a hook.
PyObject* run_answer(SessionObject* self, RunEnd& end) {
  if (!end.fault.empty()) {
    end.stored.reset();
    raise_internal_fault(end.fault.c_str());
    return nullptr;
  }
  if (end.refused) {
    PyErr_SetString(PyExc_ValueError, "binding requires an ordinary KVR name and an exportable value");
    return nullptr;
  }
  if (end.stored) return raise_stored(end.stored.take(), end.result.output);
  return result_dict(self, end.result);
}

[[gnu::hot]] PyObject* eval_result(SessionObject* self, Work& work) {
  if (self->gate->busy.load(std::memory_order_relaxed)) work.hold_pairs();  // see take_busy_session
  auto hold = take_session(self);
  if (!hold) return nullptr;
  RunEnd end = run_gated(self, *hold, work);
  return run_answer(self, end);
}

constexpr const char* EVAL_PARAMETERS[5] = {"code", "bindings", "timeout", "echo", "show"};

// The arguments of an eval call that passes each by name once, as calls do,
// bound by the names' interned texts, which a call site's constants are:
// false for any other call, which binds the general way.
bool eval_keywords(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** values) {
  static const std::array<PyObject*, 5> names = [] {
    std::array<PyObject*, 5> n{};
    for (size_t i = 0; i < n.size(); ++i)
      if (!(n[i] = PyUnicode_InternFromString(EVAL_PARAMETERS[i]))) PyErr_Clear();  // never matched then
    return n;
  }();
  if (nargs != 0 || !kwnames) return nargs == 0;
  unsigned given = 0;
  for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
    const PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    size_t i = 0;
    while (i < names.size() && names[i] != key) ++i;
    if (i == names.size() || given >> i & 1) return false;
    given |= 1u << i;
    values[i] = args[k];
  }
  return true;
}

[[gnu::hot]] PyObject* session_eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&] [[gnu::hot]] () -> PyObject* {
    PyObject* values[5] = {Py_None, nullptr, Py_None, Py_False, Py_None};
    if (!eval_keywords(args, nargs, kwnames, values)) {
      // Anything eval_keywords set is set again, from the same arguments.
      if (!bind_arguments("eval", args, nargs, kwnames, {EVAL_PARAMETERS[0], EVAL_PARAMETERS[1], EVAL_PARAMETERS[2],
                                                         EVAL_PARAMETERS[3], EVAL_PARAMETERS[4]}, 0, values, 0))
        return nullptr;
    }
    Work work;
    if (!optional_text_argument(values[0], "eval", "code", work.code)) return nullptr;
    // The pairs are read in one walk, names and values taken out, before
    // any code of the caller's can run or another thread change them while
    // the run lets the lock go (see Work::hold_pairs). A value of no class
    // of ours is reported after the other arguments. The sequence is held
    // for the whole call: one made from another holds the only references
    // to its pairs.
    Owned refused;
    Owned seq;
    if (values[1] && values[1] != Py_None) {
      // A dict is no sequence here (PySequence_Check refuses it).
      seq.reset(sequence_argument(values[1], "eval() argument 'bindings': a %s cannot be taken as a sequence of pairs",
                                  "eval() argument 'bindings' must be a sequence of pairs"));
      if (!seq) return nullptr;
      work.bindings.reserve(size_t(PySequence_Fast_GET_SIZE(seq.p)));
      const bool all = each_member<false>(seq.p, [&](PyObject* pair) {
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(pair, 0))) {
          PyErr_SetString(PyExc_TypeError, "eval() argument 'bindings' must hold (str, value) pairs");
          return false;
        }
        PyObject* text = PyTuple_GET_ITEM(pair, 0);
        const std::optional<std::string_view> name = utf8_of(text);
        if (!name) return false;
        PyObject* v = PyTuple_GET_ITEM(pair, 1);
        Binding& b = work.bindings.emplace_back(pair, *name);
        // Arrays first: the common binding, and an exact type is the quick test.
        if (is_instance_of_array_class(v)) b.array = &array_object_item(v);
        else if (is_instance_of_function_class(v)) b.function = &function_object_value(v);
        else if (!refused) refused.reset(Py_NewRef(v));
        return true;
      });
      if (!all) return nullptr;
    }
    std::optional<double> timeout;
    if (values[2] != Py_None && !PyFloat_CheckExact(values[2])) work.hold_pairs();
    if (values[2] != Py_None && !timeout_argument(values[2], "eval", timeout)) return nullptr;
    if (!PyBool_Check(values[3])) {
      PyErr_Format(PyExc_TypeError, "eval() argument 'echo' must be bool, not %s", Py_TYPE(values[3])->tp_name);
      return nullptr;
    }
    if (values[4] != Py_None && !PyCallable_Check(values[4])) {
      PyErr_Format(PyExc_TypeError, "eval() argument 'show' must be callable or None, not %s",
                   Py_TYPE(values[4])->tp_name);
      return nullptr;
    }
    if (refused) return not_instance(refused.p, "_Array"), nullptr;
    if (timeout && !run_limit(timeout, work.time_limit)) return nullptr;
    work.echo = values[3] == Py_True;
    work.show = values[4];
    return eval_result(reinterpret_cast<SessionObject*>(self), work);
  });
}

[[gnu::hot]] PyObject* session_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&] [[gnu::hot]] () -> PyObject* {
    PyObject* values[4] = {nullptr, nullptr, Py_None, Py_None};
    if (nargs == 2 && !kwnames) {  // the common call, which has nothing to match by name
      values[0] = args[0];
      values[1] = args[1];
    } else if (!bind_arguments("call", args, nargs, kwnames, {"function", "args", "timeout", "show"}, 2, values, 2)) {
      return nullptr;
    }
    Work work;
    work.call = true;
    if (!is_instance_of_function_class(values[0])) return not_instance(values[0], "_Function"), nullptr;
    work.function = &function_object_value(values[0]);
    Owned seq(sequence_argument(values[1], "call() argument 'args': a %s cannot be taken as a sequence",
                                "call() argument 'args' must be a sequence"));
    if (!seq) return nullptr;
    if (!array_members_into(seq.p, work.arguments)) return nullptr;
    seq.reset();
    std::optional<double> timeout;
    if (values[2] != Py_None && !timeout_argument(values[2], "call", timeout)) return nullptr;
    if (values[3] != Py_None && !PyCallable_Check(values[3])) {
      PyErr_Format(PyExc_TypeError, "call() argument 'show' must be callable or None, not %s",
                   Py_TYPE(values[3])->tp_name);
      return nullptr;
    }
    if (timeout && !run_limit(timeout, work.time_limit)) return nullptr;
    work.show = values[3];
    return eval_result(reinterpret_cast<SessionObject*>(self), work);
  });
}

PyObject* session_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* values[3] = {nullptr, nullptr, Py_False};
    if (!bind_arguments("names", args, nargs, kwnames, {"prefix", "classes", "complete"}, 0, values)) return nullptr;
    std::string prefix;
    if (values[0]) {
      auto text = text_argument(values[0], "names", "prefix");
      if (!text) return nullptr;
      prefix = std::move(*text);
    }
    std::vector<int64_t> classes{2, 3, 4};
    if (values[1]) {
      Owned seq(sequence_argument(values[1], "names() argument 'classes': a %s cannot be taken as a sequence",
                                  "names() argument 'classes' must be a sequence"));
      if (!seq) return nullptr;
      classes.clear();
      const bool all = each_member(seq.p, [&](PyObject* e) {
        const long long c = PyLong_Check(e) ? PyLong_AsLongLong(e) : -1;
        if (!PyLong_Check(e))
          PyErr_Format(PyExc_TypeError, "names() argument 'classes' must hold int, not %s", Py_TYPE(e)->tp_name);
        if (c == -1 && PyErr_Occurred()) return false;
        classes.push_back(c);
        return true;
      });
      if (!all) return nullptr;
    }
    if (!PyBool_Check(values[2])) {
      PyErr_Format(PyExc_TypeError, "names() argument 'complete' must be bool, not %s", Py_TYPE(values[2])->tp_name);
      return nullptr;
    }
    auto* s = reinterpret_cast<SessionObject*>(self);
    auto hold = take_session(s);
    if (!hold) return nullptr;
    const auto found = values[2] == Py_True ? sorted_names(**s->session, prefix)
                                            : visible_names(**s->session, classes, prefix);
    hold->release();
    return list_new(found.size(), [&](size_t i) { return text_object(found[i]); });
  });
}

PyObject* session_inspect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* values[2] = {Py_None, Py_None};
    if (!bind_arguments("inspect", args, nargs, kwnames, {"name", "function"}, 0, values, 0)) return nullptr;
    std::optional<std::string_view> given;
    if (!optional_text_argument(values[0], "inspect", "name", given)) return nullptr;
    const std::optional<std::string> name(given);
    if (values[1] != Py_None && !is_instance_of_function_class(values[1]))
      return not_instance(values[1], "_Function"), nullptr;
    auto* s = reinterpret_cast<SessionObject*>(self);
    auto hold = take_session(s);
    if (!hold) return nullptr;
    std::optional<Description> d;
    if (name) {
      const SourceSpan span{make_source("<inspect>", *name), 0, name->size()};
      auto described = describe_by_category(**s->session, *name, span);
      if (!described) {
        hold->release();
        PyErr_SetString(PyExc_ValueError, error_display_text(described.error()).c_str());
        return nullptr;
      }
      d = std::move(*described);
    } else if (values[1] != Py_None) {
      d = describe_function(function_object_value(values[1]), **s->session);
    }
    hold->release();
    if (!d) Py_RETURN_NONE;
    Owned record(PyDict_New());
    if (!record) return nullptr;
    const std::pair<const char*, const std::string*> members[] = {
        {"kind", &d->category}, {"source", &d->text}, {"help", &d->help}};
    for (const auto& [key, value] : members)
      if (!set_item_taken(record.p, key, text_object(*value))) return nullptr;
    return record.take();
  });
}

PyObject* session_interrupt(PyObject* self, PyObject*) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    auto* s = reinterpret_cast<SessionObject*>(self);
    if (*s->slot) (*s->slot)->store(true);
    Py_RETURN_NONE;
  });
}

PyObject* session_new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    if (PyTuple_GET_SIZE(args) != 0 || (kwargs && PyDict_GET_SIZE(kwargs) != 0)) {
      PyErr_SetString(PyExc_TypeError, "_Session() takes no arguments");
      return nullptr;
    }
    // The payload first, so that running out of memory leaks nothing.
    auto gate = std::make_unique<SessionGate>();
    auto slot = std::make_unique<InterruptFlag>();
    auto hooks = std::make_unique<SessionHooks>();
    auto session = std::make_unique<std::unique_ptr<Session>>(session_new());
    PyObject* const* keys = result_record_keys();
    if (!keys) return nullptr;
    auto* self = reinterpret_cast<SessionObject*>(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    self->keys = keys;
    self->gate = gate.release();
    self->slot = slot.release();
    self->hooks = hooks.release();
    self->session = session.release();
    return reinterpret_cast<PyObject*>(self);
  });
}

// The kept result and the blanks are the session's only references to
// Python objects; a caller may have put the session into either before
// letting it go.
int session_traverse(PyObject* o, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(o));
  Py_VISIT(reinterpret_cast<SessionObject*>(o)->kept_result);
  for (PyObject* blank : reinterpret_cast<SessionObject*>(o)->blank) Py_VISIT(blank);
  return 0;
}

int session_clear_refs(PyObject* o) {
  auto* self = reinterpret_cast<SessionObject*>(o);
  forget_kept(self);
  for (int i = 0; i < 2; ++i) {
    self->blank_output[i] = nullptr;
    Py_CLEAR(self->blank[i]);
  }
  return 0;
}

void session_dealloc(PyObject* o) {
  PyObject_GC_UnTrack(o);
  session_clear_refs(o);
  instance_dealloc(o, [&] {
    auto* self = reinterpret_cast<SessionObject*>(o);
    delete self->session;
    delete self->hooks;
    delete self->slot;
    delete self->gate;
  });
}

PyMethodDef session_methods[] = {
    {"eval", KV_FAST(session_eval),
     METH_FASTCALL | METH_KEYWORDS,
     "eval($self, *, code=None, bindings=..., timeout=None, echo=False, show=None)\n--\n\n"
     "Runs KVR `code` after binding `bindings`. `show` is called with each output event as KVR produces it, "
     "so output and input\nprompts appear in order."},
    {"call", KV_FAST(session_call),
     METH_FASTCALL | METH_KEYWORDS,
     "call($self, function, args, *, timeout=None, show=None)\n--\n\nCalls `function` with `args`, as `eval` runs code."},
    {"inspect", KV_FAST(session_inspect),
     METH_FASTCALL | METH_KEYWORDS, "inspect($self, *, name=None, function=None)\n--\n\n"},
    {"names", KV_FAST(session_names),
     METH_FASTCALL | METH_KEYWORDS, "names($self, prefix=\"\", classes=..., complete=False)\n--\n\n"},
    {"interrupt", session_interrupt, METH_NOARGS, "interrupt($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot session_slots[] = {
    {Py_tp_doc, const_cast<char*>("_Session()\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(session_new_object)},
    {Py_tp_dealloc, reinterpret_cast<void*>(session_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(session_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(session_clear_refs)},
    {Py_tp_methods, session_methods},
    {0, nullptr},
};

PyType_Spec session_spec = {"_core._Session", sizeof(SessionObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                            session_slots};

PyTypeObject* cached_session_type = nullptr;

}  // namespace

PyTypeObject* session_type() { return type_once(cached_session_type, session_spec); }

}  // namespace kavrel::python
