// The _Function and _Operator classes: function values and operators held as values.
#include "display/display_text.hpp"
#include "display/labels.hpp"
#include "error/presentation.hpp"
#include "eval/derive.hpp"
#include "eval/outside.hpp"
#include "json/json.hpp"
#include "protocol/run_json.hpp"
#include "python/classes.hpp"
#include "syntax/source.hpp"

namespace kavrel::python {
namespace {

// Instance layout: Python's object header, then one counted reference. tp_alloc runs no C++
// constructor, so function_object_new constructs `value` in place, and function_dealloc must end
// it by hand before the memory goes.
struct FunctionObject {
  PyObject_HEAD
  Ref<FunctionValue> value;
};

struct OperatorObject {
  PyObject_HEAD
  Ref<OperatorValue> value;
};

// An unchecked cast: the caller must know already that the object is a _Function, from the type's
// own slots and methods or from an instance test.
FunctionObject* fn_of(PyObject* o) { return reinterpret_cast<FunctionObject*>(o); }
OperatorObject* op_of(PyObject* o) { return reinterpret_cast<OperatorObject*>(o); }

// Gives nullptr, so that an entry point can set the ValueError and leave in one return statement.
PyObject* raise_error_text(const EvalError& e) {
  PyErr_SetString(PyExc_ValueError, error_display_text(e).c_str());
  return nullptr;
}

}  // namespace

// Made once: interning a key per call cost more than the rest of a scalar result.
PyObject* const* result_record_keys() {
  // Filled on the first call and kept for the life of the process, so the keys handed out need no
  // reference counting by callers.
  static PyObject* const keys[3] = {PyUnicode_InternFromString("value"), PyUnicode_InternFromString("output"),
                                    PyUnicode_InternFromString("error")};
  // Looked at once: a key that could not be made stays missing.
  static const bool whole = keys[0] && keys[1] && keys[2];
  // A failed interning set its exception during the first call only. Later calls find the same
  // missing key with no exception pending, so one is set here each time.
  if (!whole) return PyErr_NoMemory(), nullptr;
  return keys;
}

// Takes over its three references before anything can fail, so each early return releases them. A
// nullptr among them means that its maker has set the exception, which is passed on untouched.
PyObject* result_record_of(PyObject* value, PyObject* output, PyObject* error, PyObject* const* keys) {
  Owned parts[3] = {Owned(value), Owned(output), Owned(error)};
  for (const Owned& p : parts)
    if (!p) return nullptr;
  if (!keys) keys = result_record_keys();
  if (!keys) return nullptr;
  Owned record(PyDict_New());
  if (!record) return nullptr;
  // PyDict_SetItem takes references of its own, so `parts` still releases its three at the end.
  // The order of insertion is the order in which the record lists its keys.
  for (int i = 0; i < 3; ++i)
    if (PyDict_SetItem(record.p, keys[i], parts[i].p) < 0) return nullptr;
  return record.take();
}

// A nullptr `value` is read as None, not as a failure: a caller whose value could not be made must
// return before it gets here.
PyObject* result_record_new(PyObject* value, const EvalError* error) {
  return result_record_of(value ? value : Py_NewRef(Py_None),
                          PyList_New(0), error ? python_from_json(error_record_json(*error)) : Py_NewRef(Py_None));
}

namespace {

// The function reference decides the kind: when it is empty, the operand is the array. Taking `o`
// by value lets either payload be moved on.
Operand to_operand(PyOperand o) {
  return o.function ? Operand::function(std::move(o.function)) : Operand::item(std::move(o.array));
}

// A function goes out as a further reference to the same function value, an array as a new
// instance around a copy of the Item. The operand itself is left as it was.
PyObject* operand_to_python(const Operand& o) {
  if (o.is_function()) return function_object_new(Ref<FunctionValue>::share(&o.as_function()));
  return array_object_new(o.as_item());
}

// ---- _Function

void function_dealloc(PyObject* o) {
  // tp_free gives back raw memory and knows nothing of the Ref, so without this explicit
  // destructor call the function value's count would not go down.
  instance_dealloc(o, [&] { fn_of(o)->value.~Ref<FunctionValue>(); });
}

PyObject* function_repr(PyObject* o) {
  return entry_trap<PyObject*>(nullptr, [&] {
    // A fresh local for each call, so the writing of one repr takes nothing from the budget of the
    // next.
    uint64_t budget = 1000;
    return text_object(function_to_source(*fn_of(o)->value, budget));
  });
}

PyObject* function_builtin(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    auto text = one_text_argument(args, nargs, kwnames, "builtin", "name");
    if (!text) return nullptr;
    Ref<FunctionValue> f = builtin_function_value(*text);
    // An empty Ref is how the lookup says that the name is unknown; it must not reach
    // function_object_new, which would wrap it unchecked.
    if (!f) {
      PyErr_SetString(PyExc_ValueError, "unknown builtin function");
      return nullptr;
    }
    return function_object_new(std::move(f));
  });
}

// Reports failure in two ways: an unfit argument raises, while text that does not parse returns
// normally, as a record whose "value" is None and whose "error" holds the parse error.
PyObject* function_late_bound(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    auto text = one_text_argument(args, nargs, kwnames, "late_bound", "expression");
    if (!text) return nullptr;
    auto f = parse_function_expression(*text);
    if (!f) return result_record_new(nullptr, &f.error());
    PyObject* value = function_object_new(std::move(*f));
    // Needed before the record is made: result_record_new would turn the nullptr into None and
    // return a seemingly good record with an exception still set.
    if (!value) return nullptr;
    return result_record_new(value, nullptr);
  });
}

PyObject* function_build(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* bound[2] = {};
    if (!bind_arguments("build", args, nargs, kwnames, {"kind", "values"}, 2, bound)) return nullptr;
    auto kind = text_argument(bound[0], "build", "kind");
    if (!kind) return nullptr;
    Owned seq(sequence_argument(bound[1], "build() argument 'values' must be a sequence, not %s",
                                "build() argument 'values' must be a sequence"));
    if (!seq) return nullptr;
    std::vector<Operand> operands;
    // Converts the members in order and stops at the first that is neither a _Function nor an
    // _Array, with the TypeError of operand_from_python left set for the return below.
    const bool all = each_member(seq.p, [&](PyObject* e) {
      auto o = operand_from_python(e);
      if (o) operands.push_back(to_operand(std::move(*o)));
      return o.has_value();
    });
    if (!all) return nullptr;
    // The operands own what they need by now, so the caller's sequence is let go before the
    // building starts.
    seq.reset();
    auto f = build_function_value(*kind, std::move(operands));
    if (!f) return raise_error_text(f.error());
    return function_object_new(std::move(*f));
  });
}

// Gives None for a function without a head, else a tuple of the head's text and the list of its
// operands. A head with two operands a and b gives (head, [a, b]).
PyObject* function_parts(PyObject* o, PyObject*) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    auto head = function_head_name(*fn_of(o)->value);
    if (!head) Py_RETURN_NONE;
    Owned list(list_new(head->operands.size(), [&](size_t i) { return operand_to_python(head->operands[i]); }));
    if (!list) return nullptr;
    // "s#" takes the length beside the pointer, so the text needs no closing NUL. "O" adds a
    // reference of its own, and `list` drops its one on return.
    return Py_BuildValue("(s#O)", head->head.data(), Py_ssize_t(head->head.size()), list.p);
  });
}

// The static entries are called without an instance, which is why their first parameter is
// unnamed. Python reads the text before "--" as the signature for introspection.
PyMethodDef function_methods[] = {
    {"builtin", KV_FAST(function_builtin), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "builtin(name)\n--\n\n"},
    {"late_bound", KV_FAST(function_late_bound), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "late_bound(expression)\n--\n\n"},
    {"build", KV_FAST(function_build), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "build(kind, values)\n--\n\n"},
    {"parts", function_parts, METH_NOARGS, "parts($self, /)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_methods, function_methods},
    {0, nullptr},
};

// Calling the class from Python is refused, so instances come from function_object_new, which
// constructs the Ref that the slots and methods rely on. Without the base type flag the class
// cannot be subclassed either.
PyType_Spec function_spec = {"_core._Function", sizeof(FunctionObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, function_slots};

// ---- _Operator

void operator_dealloc(PyObject* o) {
  instance_dealloc(o, [&] { op_of(o)->value.~Ref<OperatorValue>(); });
}

PyObject* operator_repr(PyObject* o) {
  return entry_trap<PyObject*>(nullptr, [&] { return text_object(fmt_operator_value(*op_of(o)->value)); });
}

// Converts the operands, derives the function and wraps it. A refused operand is a TypeError, a
// failed derivation a ValueError with the error's display text.
PyObject* operator_derive(PyObject* o, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* bound[2] = {};
    // Only `left` is required. An omitted `right` leaves bound[1] at nullptr, which the test below
    // treats like an explicit None.
    if (!bind_arguments("derive", args, nargs, kwnames, {"left", "right"}, 1, bound)) return nullptr;
    const Ref<OperatorValue>& op = op_of(o)->value;
    const std::string text = fmt_operator_value(*op);
    // There is no program text to point at, so errors get a source made of the operator's own
    // text, with a span over the whole of it: 0 to 3 for a text of three bytes.
    const SourceSpan span{source_new("<operator>", text), 0, text.size()};
    Operand right;
    // `right` is converted before `left`, so when both are unfit the TypeError is about `right`.
    if (bound[1] && bound[1] != Py_None) {
      auto r = operand_from_python(bound[1]);
      if (!r) return nullptr;
      right = to_operand(std::move(*r));
    }
    auto l = operand_from_python(bound[0]);
    if (!l) return nullptr;
    auto f = derive_from_operator_value(op, to_operand(std::move(*l)), std::move(right), span);
    if (!f) return raise_error_text(f.error());
    return function_object_new(std::move(*f));
  });
}

PyMethodDef operator_methods[] = {
    {"derive", KV_FAST(operator_derive), METH_FASTCALL | METH_KEYWORDS,
     "derive($self, /, left, right=None)\n--\n\n"
     "The function this operator derives from its operand, or from both operands of a dyadic operator."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot operator_slots[] = {
    {Py_tp_doc, const_cast<char*>("An operator held as a value, as a module record holds it.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(operator_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(operator_repr)},
    {Py_tp_methods, operator_methods},
    {0, nullptr},
};

PyType_Spec operator_spec = {"_core._Operator", sizeof(OperatorObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, operator_slots};

PyTypeObject* cached_operator_type = nullptr;

}  // namespace

// Outside the unnamed namespace, unlike the operator's cache, because the inline instance test in
// classes.hpp reads it. It is null until function_type first succeeds.
PyTypeObject* cached_function_type = nullptr;

PyTypeObject* function_type() { return type_once(cached_function_type, function_spec); }
PyTypeObject* operator_type() { return type_once(cached_operator_type, operator_spec); }

bool is_instance_of_operator_class(PyObject* o) { return instance_of(o, operator_type); }

// A reference into the instance itself: it holds only while the caller keeps `o` alive. The
// operator's counterpart returns a Ref by value instead, which may outlive the object.
[[gnu::hot]] const Ref<FunctionValue>& function_object_value(PyObject* o) { return fn_of(o)->value; }
Ref<OperatorValue> operator_object_value(PyObject* o) { return op_of(o)->value; }

// On failure `f` is released as the parameter goes out of scope, so the caller has nothing to
// undo. The allocation also takes a reference to the heap type, which instance_dealloc gives back.
PyObject* function_object_new(Ref<FunctionValue> f) {
  PyTypeObject* t = function_type();
  if (!t) return nullptr;
  PyObject* o = t->tp_alloc(t, 0);
  if (!o) return nullptr;
  // Placement new, not assignment: assignment would treat the raw memory as a living Ref and try
  // to release what it held.
  new (&fn_of(o)->value) Ref<FunctionValue>(std::move(f));
  return o;
}

PyObject* operator_object_new(Ref<OperatorValue> v) {
  PyTypeObject* t = operator_type();
  if (!t) return nullptr;
  PyObject* o = t->tp_alloc(t, 0);
  if (!o) return nullptr;
  new (&op_of(o)->value) Ref<OperatorValue>(std::move(v));
  return o;
}

}  // namespace kavrel::python
