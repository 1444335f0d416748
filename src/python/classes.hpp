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
#include <string_view>
#include <utility>
#include <vector>

#include "array/array.hpp"
#include "array/error.hpp"
#include "array/item.hpp"
#include "base/core.hpp"
#include "eval/session.hpp"

namespace kavrel::json {
struct Value;
}

namespace kavrel::python {

// A new reference, released unless taken; only with the interpreter lock held.
struct Owned {
  PyObject* p;
  explicit Owned(PyObject* o = nullptr) : p(o) {}
  Owned(Owned&& o) noexcept : p(o.take()) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Py_XDECREF(p); }
  PyObject* take() { return std::exchange(p, nullptr); }
  void reset(PyObject* o = nullptr) { Py_XDECREF(std::exchange(p, o)); }
  explicit operator bool() const { return p != nullptr; }
};

// A list of `n` elements, each made by element(i) as a new reference; the
// first that gives nullptr (an exception set) gives nullptr.
template <class F>
PyObject* list_new(size_t n, F&& element) {
  Owned list(PyList_New(Py_ssize_t(n)));
  if (!list) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject* e = element(i);
    if (!e) return nullptr;
    PyList_SET_ITEM(list.p, Py_ssize_t(i), e);
  }
  return list.take();
}

// Calls each(member) for the members of a fast sequence while it gives true.
// A fast sequence may be the caller's own list, which the caller's code run
// by `each` can change: each member is held during its call only, and the
// length is read again for the next. An `each` that runs no Python code
// reads them in place (RUNS_CODE false).
template <bool RUNS_CODE = true, class F>
bool each_member(PyObject* seq, F&& each) {
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
    PyObject* member = PySequence_Fast_GET_ITEM(seq, i);
    if constexpr (RUNS_CODE) {
      const Owned held(Py_NewRef(member));
      if (!each(member)) return false;
    } else if (!each(member)) {
      return false;
    }
  }
  return true;
}

// One level of a conversion that recurses with the depth of the value. When
// it does not hold, a RecursionError is set: Python's recursion limit or the
// end of the machine stack was near.
class RecursionGuard {
 public:
  explicit RecursionGuard(const char* where);
  ~RecursionGuard() {
    if (entered_) Py_LeaveRecursiveCall();
  }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  bool entered_ = false;
};

// dict[key] = value, taking over `value`; nullptr (an exception set) or a
// failed store gives false.
bool set_item_taken(PyObject* dict, const char* key, PyObject* value);

// A str of UTF-8 text (new reference).
PyObject* text_object(std::string_view text);
// The value's source form as a str; ValueError "source form is too large"
// for one past the array limits, known before it is written out.
PyObject* source_text_object(const Item& value);

// The exception type of internal faults: derived from BaseException, so that
// handlers for Exception leave it alone (module.cpp).
PyObject* internal_fault_type();
void raise_internal_fault(const char* message);

// Type objects: created once per process on first use, then cached.
// They return a borrowed reference, or nullptr with an exception set.
PyTypeObject* type_once(PyTypeObject*& cache, PyType_Spec& spec);  // a failure is tried again
PyTypeObject* session_type();
PyTypeObject* array_type();
PyTypeObject* function_type();
PyTypeObject* operator_type();
PyTypeObject* j_type();
// The exception type of J failures (j.cpp).
PyObject* jerror_type();

// Whether `o` is an instance of the type; a type that cannot be made: false.
bool instance_of(PyObject* o, PyTypeObject* (*type)());
// The classes once made, which an exact instance is tested against inline:
// the common case of every argument and binding.
extern PyTypeObject* cached_array_type;
extern PyTypeObject* cached_function_type;
inline bool is_instance_of_array_class(PyObject* o) {
  return (cached_array_type && Py_IS_TYPE(o, cached_array_type)) || instance_of(o, array_type);
}
inline bool is_instance_of_function_class(PyObject* o) {
  return (cached_function_type && Py_IS_TYPE(o, cached_function_type)) || instance_of(o, function_type);
}
bool is_instance_of_operator_class(PyObject* o);
// Sets the TypeError of an object that is not an instance of `cls`; false.
bool not_instance(PyObject* o, const char* cls);

// The payload of an instance (the object must be of that class).
const Item& array_object_item(PyObject* o);
const Ref<FunctionValue>& function_object_value(PyObject* o);
Ref<OperatorValue> operator_object_value(PyObject* o);

// Instance makers: new reference, or nullptr with an exception set.
PyObject* array_object_new(Item&& item);
// Its value replaced: only for an instance that no one but its one holder can see.
void array_object_assign(PyObject* o, Item&& item);
inline PyObject* array_object_new(const Item& item) { return array_object_new(Item(item)); }
PyObject* function_object_new(Ref<FunctionValue> f);
PyObject* operator_object_new(Ref<OperatorValue> o);

// Conversions between Python objects and items. Failures leave a Python
// exception set and give std::nullopt / nullptr.
std::optional<Item> item_from_python(PyObject* o);
std::optional<Item> array_from_raw_record(PyObject* record);
PyObject* raw_record_from_item(const Item& item);
PyObject* item_to_python(const Item& item);
// Numbers from their exact text: int when integral and 64-bit, else float
// (None beyond the float range); objects keep their member order.
PyObject* python_from_json(const json::Value& v);

// Argument conversions; failures leave a TypeError naming the parameter (or
// `what`) and give std::nullopt / nullptr.
std::optional<std::string> text_argument(PyObject* o, const char* fname, const char* param);
// A sequence that is not a text, as a fast sequence (new reference).
PyObject* sequence_not_text(PyObject* o, const char* what);
// The same with the TypeError `refusal` (a format of the type's name) and the
// message of a sequence that will not iterate.
PyObject* sequence_argument(PyObject* o, const char* refusal, const char* message);
// The items of the members of a fast sequence, each an _Array.
std::optional<std::vector<Item>> array_members(PyObject* seq);
// The same into `out` (anything with reserve and push_back); false with the error set.
template <class Out>
bool array_members_into(PyObject* seq, Out& out) {
  out.reserve(size_t(PySequence_Fast_GET_SIZE(seq)));
  return each_member<false>(seq, [&](PyObject* e) {
    if (!is_instance_of_array_class(e)) return not_instance(e, "_Array");
    out.push_back(array_object_item(e));
    return true;
  });
}
// Each member None or a str.
std::optional<std::vector<Text>> optional_texts(PyObject* o, const char* what);
// One entry per axis: None (no keys) or the axis's keys, each None or a str.
std::optional<std::vector<std::optional<std::vector<Text>>>> key_lists_from_python(PyObject* o, const char* what,
                                                                                   const char* entries);
// Non-negative integers, one per axis.
std::optional<Dims> dims_from_python(PyObject* shape);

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
// The keys of a result record, in their order (interned, made once), or
// nullptr with an exception set.
PyObject* const* result_record_keys();
// A result record of its three members, new references taken over (a
// nullptr among them: nullptr, the others released). `keys` spares a caller
// that holds them already a second look.
PyObject* result_record_of(PyObject* value, PyObject* output, PyObject* error, PyObject* const* keys = nullptr);

// Binds the arguments of a fast call with keywords to the parameter names by
// Python's rules: the first `positional` parameters may come by position, the
// first `required` must be given; the others keep what `out` held (their
// defaults). Borrowed results.
bool bind_arguments(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> names, size_t required, PyObject** out,
                    size_t positional = SIZE_MAX);
// The one required argument `name` of a fast call (borrowed), or nullptr.
PyObject* one_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* fname,
                       const char* name);
// The same, a str.
std::optional<std::string> one_text_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                             const char* fname, const char* name);

// A timeout argument: None leaves `out` empty; else a float, or a TypeError
// naming the parameter.
bool timeout_argument(PyObject* timeout, const char* fname, std::optional<double>& out);
// The options of one run: the time limit (refused with ValueError "timeout
// must be finite and nonnegative"), a fresh interrupt flag and the echo flag.
bool run_options_new(std::optional<double> timeout, bool echo, RunOptions& options);

// Runs the body of an entry point of the module: an internal fault or
// exhausted memory becomes a Python exception and the entry gives `failed`.
template <class R, class F>
R entry_trap(R failed, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {  // InternalFault among them
    raise_internal_fault(e.what());
  }
  return failed;
}

// The deallocation slot of a heap type: `destroy` ends the payload, then the
// memory and the instance's reference to its type go.
template <class F>
void instance_dealloc(PyObject* o, F&& destroy) {
  entry_trap<int>(0, [&] {
    PyTypeObject* type = Py_TYPE(o);
    destroy();
    type->tp_free(o);
    Py_DECREF(type);
    return 0;
  });
}

// A fast-call entry as a method table holds it.
#define KV_FAST(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

}  // namespace kavrel::python
