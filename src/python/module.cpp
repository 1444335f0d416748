// The extension module _core: the only code that includes Python.h.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <vector>

#include "array/core.hpp"
#include "cli/cli.hpp"

namespace {

PyObject* run_cli(PyObject*, PyObject* arg) {
  PyObject* seq = PySequence_Fast(arg, "run_cli() argument must be a sequence of str");
  if (!seq) return nullptr;
  std::vector<std::string> args;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
    if (!text) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "run_cli() argument must be a sequence of str");
      Py_DECREF(seq);
      return nullptr;
    }
    args.emplace_back(text, static_cast<size_t>(size));
  }
  Py_DECREF(seq);

  int status = 1;
  std::string fault;
  // Python's own SIGINT handler stays until the command line takes SIGINT
  // over; a Ctrl-C before that is a KeyboardInterrupt, raised to the caller.
  PyThreadState* thread = PyEval_SaveThread();
  kavrel::CliHooks hooks;
  hooks.host_interrupt = [&thread] {
    PyEval_RestoreThread(thread);
    const bool raised = PyErr_CheckSignals() != 0;
    thread = PyEval_SaveThread();
    return raised;
  };
  try {
    status = kavrel::cli_main(args, hooks);
  } catch (const std::exception& e) {  // InternalFault among them
    fault = e.what();
  }
  PyEval_RestoreThread(thread);
  if (PyErr_Occurred()) return nullptr;
  if (!fault.empty()) {
    PyErr_Format(PyExc_RuntimeError, "internal fault: %s", fault.c_str());
    return nullptr;
  }
  return PyLong_FromLong(status);
}

PyMethodDef methods[] = {
    {"run_cli", run_cli, METH_O,
     "run_cli($module, args, /)\n--\n\nRun the kvr command line on args (without the program name); "
     "return the exit status."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_core", "The compiled interpreter of Kavrel.", 0, methods, slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__core() { return PyModuleDef_Init(&module_def); }
