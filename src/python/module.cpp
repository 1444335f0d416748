// The extension module _core: the only code that includes Python.h.
#include <mutex>
#include <string>
#include <vector>

#include "array/core.hpp"
#include "cli/cli.hpp"
#include "display/source_form.hpp"
#include "eval/system_names.hpp"
#include "json/json.hpp"
#include "python/classes.hpp"
#include "reference/reference.hpp"
#include "symbols/keyboard.hpp"
#include "symbols/symbol_table.hpp"

namespace kavrel::py {

PyObject* internal_fault_type() {
  static PyObject* type = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    type = PyErr_NewExceptionWithDoc("kavrel._core.InternalFault", "A broken invariant inside the interpreter.",
                                     PyExc_BaseException, nullptr);
  });
  return type;
}

void raise_internal_fault(const char* message) {
  PyObject* type = internal_fault_type();
  if (!type) {
    fprintf(stderr, "kavrel: a fault escaped the boundary of the native interface: %s\n", message);
    std::abort();
  }
  PyErr_SetString(type, message && *message ? message : "internal fault");
}

}  // namespace kavrel::py

namespace {

using kavrel::py::entry_trap;

PyObject* run_cli(PyObject*, PyObject* positional, PyObject* keywords) {
  static const char* names[] = {"args", nullptr};
  PyObject* arg = nullptr;
  if (!PyArg_ParseTupleAndKeywords(positional, keywords, "O:run_cli", const_cast<char**>(names), &arg))
    return nullptr;
  if (PyUnicode_Check(arg) || PyBytes_Check(arg) || PyByteArray_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "run_cli() argument 'args': a %s cannot be taken as a sequence of texts",
                 Py_TYPE(arg)->tp_name);
    return nullptr;
  }
  PyObject* seq = PySequence_Fast(arg, "run_cli() argument 'args' must be a sequence of str");
  if (!seq) return nullptr;
  std::vector<std::string> args;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
    if (!text) {
      if (!PyErr_Occurred())
        PyErr_Format(PyExc_TypeError, "run_cli() argument 'args' must be a sequence of str, not a sequence holding %s",
                     Py_TYPE(item)->tp_name);
      Py_DECREF(seq);
      return nullptr;
    }
    args.emplace_back(text, static_cast<size_t>(size));
  }
  Py_DECREF(seq);

  int status = 1;
  std::string fault;
  // The interpreter lock stays held: no other Python thread runs meanwhile.
  // Python's own SIGINT handler stays until the command line takes SIGINT
  // over; a Ctrl-C before that is a KeyboardInterrupt, raised to the caller.
  kavrel::CliHooks hooks;
  hooks.host_interrupt = [] { return PyErr_CheckSignals() != 0; };
  try {
    status = kavrel::cli_main(args, hooks);
  } catch (const std::exception& e) {  // InternalFault among them
    fault = e.what();
  }
  if (PyErr_Occurred()) return nullptr;
  if (!fault.empty()) {
    PyErr_Format(PyExc_RuntimeError, "internal fault: %s", fault.c_str());
    return nullptr;
  }
  return PyLong_FromLong(status);
}

PyObject* check_reference(PyObject*, PyObject* positional, PyObject* keywords) {
  static const char* names[] = {"case", "timeout", nullptr};
  PyObject* case_text = nullptr;
  double timeout = 0;
  if (!PyArg_ParseTupleAndKeywords(positional, keywords, "Ud:_check_reference", const_cast<char**>(names), &case_text,
                                   &timeout))
    return nullptr;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(case_text, &size);
  if (!text) return nullptr;
  auto record = kavrel::json::parse(std::string_view(text, static_cast<size_t>(size)));
  if (!record) {
    PyErr_SetString(PyExc_ValueError, record.error().text().c_str());
    return nullptr;
  }
  // 2^64 seconds and beyond are refused; what is left may still not fit in
  // nanoseconds, and such a limit is never reached anyway.
  if (!(timeout >= 0) || !(timeout < 18446744073709551616.0)) {
    PyErr_SetString(PyExc_ValueError, "timeout must be finite and nonnegative");
    return nullptr;
  }
  kavrel::RunOptions options;
  const double ns = timeout * 1e9;
  options.time_limit = ns < 9223372036854775808.0 ? std::chrono::nanoseconds(static_cast<int64_t>(ns))
                                                  : std::chrono::nanoseconds::max();
  options.interrupt = kavrel::make_interrupt_flag();
  std::string verdict;
  std::string fault;
  try {
    verdict = kavrel::json::write(kavrel::run_reference_case(*record, options));
  } catch (const std::exception& e) {  // InternalFault among them
    fault = e.what();
  }
  if (!fault.empty()) {
    PyErr_Format(PyExc_RuntimeError, "internal fault: %s", fault.c_str());
    return nullptr;
  }
  return PyUnicode_FromStringAndSize(verdict.data(), static_cast<Py_ssize_t>(verdict.size()));
}

PyObject* captured_literal(PyObject*, PyObject* positional, PyObject* keywords) {
  static const char* names[] = {"value", nullptr};
  PyObject* value = nullptr;
  if (!PyArg_ParseTupleAndKeywords(positional, keywords, "U:_captured_literal", const_cast<char**>(names), &value))
    return nullptr;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (!text) return nullptr;
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    auto document = kavrel::json::parse(std::string_view(text, static_cast<size_t>(size)));
    if (!document) {
      PyErr_SetString(PyExc_ValueError, document.error().text().c_str());
      return nullptr;
    }
    auto item = kavrel::captured_value_from_json(*document);
    if (!item) {
      PyErr_SetString(PyExc_ValueError, "invalid captured array");
      return nullptr;
    }
    const std::string source = kavrel::value_to_source(*item, kavrel::SourceContext{});
    return PyUnicode_FromStringAndSize(source.data(), static_cast<Py_ssize_t>(source.size()));
  });
}

PyMethodDef functions[] = {
    {"run_cli", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_cli)), METH_VARARGS | METH_KEYWORDS,
     "run_cli(args)\n--\n\n"},
    {"_check_reference", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check_reference)),
     METH_VARARGS | METH_KEYWORDS, "_check_reference(case, timeout)\n--\n\n"},
    {"_captured_literal", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(captured_literal)),
     METH_VARARGS | METH_KEYWORDS,
     "_captured_literal(value)\n--\n\nKVR source for a value captured from another interpreter, given as JSON."},
};

PyObject* jerror_type() {
  static PyObject* type = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    type = PyErr_NewExceptionWithDoc("_core.JError",
                                     "A J error, carrying the session's output, including the error display, as "
                                     "its message.",
                                     PyExc_Exception, nullptr);
  });
  if (!type) kavrel::internal_fault("Failed to initialize new exception type.");
  return type;
}

// Takes the reference, also on failure.
int add_owned(PyObject* module, const char* name, PyObject* value) {
  if (!value) return -1;
  const int rc = PyModule_AddObjectRef(module, name, value);
  Py_DECREF(value);
  return rc;
}

int add_class(PyObject* module, const char* name, PyObject* type) {
  if (!type) return -1;
  return PyModule_AddObjectRef(module, name, type);
}

int add_function(PyObject* module, PyMethodDef& def) {
  PyObject* f = PyCFunction_NewEx(&def, module, nullptr);
  if (!f) return -1;
  return add_owned(module, def.ml_name, f);
}

PyObject* text_object(std::string_view t) {
  return PyUnicode_FromStringAndSize(t.data(), static_cast<Py_ssize_t>(t.size()));
}

PyObject* symbols_list() {
  auto records = kavrel::symbol_records();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(records.size()));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& r : records) {
    PyObject* d = PyDict_New();
    if (!d) break;
    PyList_SET_ITEM(list, i++, d);
    const std::string shortcut = kavrel::glyph_key_sequence(r.glyph);
    const std::pair<const char*, std::string_view> members[] = {
        {"glyph", r.glyph}, {"name", r.name},       {"kind", r.kind},         {"monad", r.monad},
        {"dyad", r.dyad},   {"aliases", r.aliases}, {"shortcut", shortcut},
    };
    for (const auto& [key, value] : members) {
      PyObject* v = text_object(value);
      if (!v || PyDict_SetItemString(d, key, v) < 0) {
        Py_XDECREF(v);
        Py_DECREF(list);
        return nullptr;
      }
      Py_DECREF(v);
    }
  }
  if (PyErr_Occurred()) {
    Py_DECREF(list);
    return nullptr;
  }
  return list;
}

PyObject* system_functions_list() {
  auto entries = kavrel::system_functions();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(entries.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    PyObject* v = text_object(entries[i].name);
    if (!v) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
  }
  return list;
}

int module_exec(PyObject* module) {
  return entry_trap<int>(-1, [&]() -> int {
    using namespace kavrel::py;
    if (add_class(module, "_Session", session_class()) < 0) return -1;
    if (add_class(module, "_Array", array_class()) < 0) return -1;
    if (add_class(module, "_Function", function_class()) < 0) return -1;
    if (add_class(module, "_Operator", operator_class()) < 0) return -1;
    for (auto& def : functions)
      if (add_function(module, def) < 0) return -1;
    if (add_class(module, "JError", jerror_type()) < 0) return -1;
    if (PyModule_AddStringConstant(module, "__version__", "0.1.22") < 0) return -1;
    if (add_owned(module, "symbols", symbols_list()) < 0) return -1;
    if (add_owned(module, "_system_functions", system_functions_list()) < 0) return -1;
    const std::string superscripts = std::string("⁰¹²³⁴⁵⁶⁷⁸⁹") + "⁻ᵀᵘ";
    const std::string subscripts = std::string("₀₁₂₃₄₅₆₇₈₉") + "₋";
    if (add_owned(module, "_superscripts", text_object(superscripts)) < 0) return -1;
    if (add_owned(module, "_subscripts", text_object(subscripts)) < 0) return -1;
    return 0;
  });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_core", "", 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__core() { return PyModuleDef_Init(&module_def); }
