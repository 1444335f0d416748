// The extension module _core: the only code that includes Python.h.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <vector>

#include "array/core.hpp"
#include "cli/cli.hpp"
#include "json/json.hpp"
#include "python/classes.hpp"
#include "reference/reference.hpp"

namespace {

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

PyMethodDef methods[] = {
    {"run_cli", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_cli)), METH_VARARGS | METH_KEYWORDS,
     "run_cli($module, /, args)\n--\n\nRun the kvr command line on args (without the program name); "
     "return the exit status."},
    {"_check_reference", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check_reference)),
     METH_VARARGS | METH_KEYWORDS,
     "_check_reference($module, /, case, timeout)\n--\n\nRun one reference case (JSON text) in a fresh session "
     "within timeout seconds; return the verdict as JSON text."},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject* module) {
  return kavrel::python::class_entry_trap<int>(-1, [&] {
    for (auto [name, type] : {std::pair{"_Array", kavrel::python::array_type()},
                              std::pair{"_Function", kavrel::python::function_type()},
                              std::pair{"_Operator", kavrel::python::operator_type()}})
      if (!type || PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) != 0) return -1;
    return 0;
  });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_core", "The compiled interpreter of Kavrel.", 0, methods, slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__core() { return PyModuleDef_Init(&module_def); }
