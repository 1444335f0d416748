// The extension module _core: the only code that includes Python.h.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/core.hpp"
#include "cli/cli.hpp"
#include "eval/system_names.hpp"
#include "gantrel/src/kernelspec.hpp"
#include "json/json.hpp"
#include "kernel/kernel.hpp"
#include "python/classes.hpp"
#include "reference/reference.hpp"
#include "simd/simd.hpp"
#include "symbols/keyboard.hpp"
#include "symbols/symbol_table.hpp"

namespace kavrel::python {

// Builds the Python module _core and converts between Python objects and the native interpreter,
// command line, kernels and kernelspec writer. Importing it runs module_exec, which fills the
// module with classes, functions and constant tables, and stops at the first failure. The function
// entry points share one pattern: bind the arguments, convert them to native values, do the native
// work, then turn its result or error into a Python object or exception. The first helpers,
// outside the unnamed namespace, create exception and class types once per process and keep them
// in static storage.
PyObject* internal_fault_type() {
  static PyObject* type = nullptr;
  static std::once_flag once;
  // A failed creation is not tried again: the lambda returns normally, so the flag is spent and
  // later calls return null too.
  std::call_once(once, [] {
    // Deriving from BaseException keeps a program's `except Exception` from swallowing a broken
    // invariant.
    type = PyErr_NewExceptionWithDoc("kavrel._core.InternalFault", "A broken invariant inside the interpreter.",
                                     PyExc_BaseException, nullptr);
  });
  return type;
}

void raise_internal_fault(const char* message) {
  PyObject* type = internal_fault_type();
  // Without the type there is no exception to carry the fault, so the process ends with the
  // message on stderr rather than going on.
  if (!type) {
    fprintf(stderr, "kavrel: a fault escaped the boundary of the native interface: %s\n", message);
    std::abort();
  }
  // A null or empty message becomes "internal fault", so the exception always has a text.
  PyErr_SetString(type, message && *message ? message : "internal fault");
}

// Creates the class on first use and returns the cached pointer from then on. The cache owns the
// reference, so callers get a borrowed one and must not release it. A failure leaves the cache
// null with the Python error set, and the next call tries again.
PyTypeObject* type_once(PyTypeObject*& cache, PyType_Spec& spec) {
  if (!cache) cache = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
  return cache;
}

// True for instances of subclasses too. If the class cannot be made, the answer is false and the
// error is cleared, since a caller reading a plain bool would not expect a pending exception.
bool instance_of(PyObject* o, PyTypeObject* (*type)()) {
  PyTypeObject* t = type();
  if (!t) {
    PyErr_Clear();
    return false;
  }
  return PyObject_TypeCheck(o, t);
}

}  // namespace kavrel::python

namespace {

using namespace kavrel::python;

// The texts of a sequence argument; a single text is not taken as one.
// `os_bytes`: the bytes of operating-system arguments, as os.fsencode gives
// them, from str or bytes members (a byte that is not UTF-8 arrives in a str
// as a surrogate).
bool texts_argument(PyObject* arg, const char* fname, const char* param, std::vector<std::string>& out,
                    bool os_bytes = false) {
  // These are sequences to Python as well: without this test the str "abc" would pass as the three
  // texts "a", "b" and "c".
  if (PyUnicode_Check(arg) || PyBytes_Check(arg) || PyByteArray_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s': a %s cannot be taken as a sequence of texts", fname, param,
                 Py_TYPE(arg)->tp_name);
    return false;
  }
  // PySequence_Fast alone would accept any iterable; this turns away sets, dicts and generators
  // first.
  if (!PySequence_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a sequence of str, not %s", fname, param,
                 Py_TYPE(arg)->tp_name);
    return false;
  }
  Owned seq(PySequence_Fast(arg, "a sequence of str"));
  if (!seq) return false;
  return each_member(seq.p, [&](PyObject* item) {
    Owned encoded;
    if (os_bytes && PyUnicode_Check(item)) {
      encoded.reset(PyUnicode_EncodeFSDefault(item));
      if (!encoded) return false;
      item = encoded.p;
    }
    // Copied by size, not up to a terminator, so a zero byte inside an argument is kept.
    if (os_bytes && PyBytes_Check(item)) {
      out.emplace_back(PyBytes_AS_STRING(item), static_cast<size_t>(PyBytes_GET_SIZE(item)));
      return true;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
    if (!text) {
      // Two failures meet here. A str that has no UTF-8 form, such as one with a lone surrogate,
      // already has its own error, which is kept; a member of the wrong type has none yet and gets
      // the TypeError.
      if (!PyErr_Occurred())
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a sequence of %s, not a sequence holding %s",
                     fname, param, os_bytes ? "str or bytes" : "str", Py_TYPE(item)->tp_name);
      return false;
    }
    out.emplace_back(text, static_cast<size_t>(size));
    return true;
  });
}

// What os.fspath accepts: str, bytes or a path-like object.
bool path_argument(PyObject* arg, const char* fname, const char* param, std::string& out) {
  PyObject* bytes = nullptr;
  if (!PyUnicode_FSConverter(arg, &bytes)) {
    // Only a TypeError is reworded to name the parameter; others, such as the ValueError for an
    // embedded null character, pass through unchanged.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, bytes or os.PathLike, not %s", fname, param,
                   Py_TYPE(arg)->tp_name);
    }
    return false;
  }
  // The converter hands over a new reference; `held` releases it on return, after the bytes have
  // been copied into `out`.
  Owned held(bytes);
  out.assign(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  return true;
}

PyObject* run_cli(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* arg = one_argument(args, nargs, kwnames, "run_cli", "args");
    if (!arg) return nullptr;
    // The command line decides which arguments must be text.
    std::vector<std::string> texts;
    // The last argument asks for operating-system bytes, so an argument that is not valid UTF-8
    // still reaches the command line, which judges it.
    if (!texts_argument(arg, "run_cli", "args", texts, true)) return nullptr;
    // The interpreter lock stays held: no other Python thread runs meanwhile.
    // Python's own SIGINT handler stays until the command line takes SIGINT
    // over; a Ctrl-C before that ends the read it came in, which the command
    // line reports, so the KeyboardInterrupt is not raised as well.
    kavrel::CliHooks hooks;
    // PyErr_CheckSignals runs the pending Python signal handlers. If one raises, the exception is
    // cleared and reported as true instead, so that the command line alone answers the interrupt.
    hooks.host_interrupt = [] {
      if (PyErr_CheckSignals() == 0) return false;
      PyErr_Clear();
      return true;
    };
    hooks.run_kernel = kavrel::run_kvr_kernel;
    const int status = kavrel::cli_main(texts, hooks);
    // An exception still pending takes precedence over the status: Python treats a result returned
    // together with a set error as a SystemError.
    if (PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(status);
  });
}

// Takes a case as JSON text and returns its outcome as JSON text. Malformed JSON is a ValueError.
PyObject* check_reference(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* bound[2] = {};
    if (!bind_arguments("_check_reference", args, nargs, kwnames, {"case", "timeout"}, 2, bound)) return nullptr;
    auto text = text_argument(bound[0], "_check_reference", "case");
    if (!text) return nullptr;
    std::optional<double> timeout;
    if (!timeout_argument(bound[1], "_check_reference", timeout)) return nullptr;
    // timeout_argument accepts None and leaves the optional empty, but a reference case must have
    // a limit, so None is refused here.
    if (!timeout) {
      PyErr_SetString(PyExc_TypeError, "_check_reference() argument 'timeout' must be a real number, not None");
      return nullptr;
    }
    auto record = kavrel::json::parse(*text);
    if (!record) {
      PyErr_SetString(PyExc_ValueError, record.error().text().c_str());
      return nullptr;
    }
    // No hooks of its own: a Ctrl-C waits until the case ends.
    kavrel::RunOptions options;
    // Also gives the run a fresh interrupt flag, and raises ValueError for a negative, infinite or
    // NaN timeout. The false turns echo off.
    if (!run_options_new(timeout, false, options)) return nullptr;
    return text_object(kavrel::json::write(kavrel::run_reference_case(*record, options)));
  });
}

// Fails with ValueError at two stages: text that is not JSON gets the parser's message, while JSON
// that describes no captured value gets a fixed one.
PyObject* captured_literal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    auto text = one_text_argument(args, nargs, kwnames, "_captured_literal", "value");
    if (!text) return nullptr;
    auto document = kavrel::json::parse(*text);
    if (!document) {
      PyErr_SetString(PyExc_ValueError, document.error().text().c_str());
      return nullptr;
    }
    auto item = kavrel::captured_value_from_json(*document);
    if (!item) {
      PyErr_SetString(PyExc_ValueError, "invalid captured array");
      return nullptr;
    }
    return source_text_object(*item);
  });
}

PyObject* install_kernelspec(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    const char* f = "_install_kernelspec";
    // The first four slots are required and the binding fills them; the fifth keeps None when no
    // prefix is passed.
    PyObject* bound[5] = {nullptr, nullptr, nullptr, nullptr, Py_None};
    if (!bind_arguments(f, args, nargs, kwnames, {"name", "argv", "display_name", "language", "prefix"}, 4, bound))
      return nullptr;
    std::vector<std::string> argv;
    auto name = text_argument(bound[0], f, "name");
    // Without the operating-system option, `argv` members must be str with a UTF-8 form, and bytes
    // are refused: they go into the kernelspec as text.
    if (!name || !texts_argument(bound[1], f, "argv", argv)) return nullptr;
    auto display_name = text_argument(bound[2], f, "display_name");
    if (!display_name) return nullptr;
    auto language = text_argument(bound[3], f, "language");
    if (!language) return nullptr;
    std::string prefix_text;
    std::optional<std::filesystem::path> prefix;
    // `prefix` stays an empty optional for None, which differs from an empty path and selects the
    // user's Jupyter directory.
    if (bound[4] != Py_None) {
      if (!path_argument(bound[4], f, "prefix", prefix_text)) return nullptr;
      prefix.emplace(prefix_text);
    }
    kavrel::json::Value extra = kavrel::json::Value::object();
    // With this mode a Jupyter front end interrupts the kernel by an interrupt_request message
    // instead of a SIGINT.
    extra.set("interrupt_mode", kavrel::json::Value::string("message"));
    auto dir = gantrel::write_kernelspec(*name, argv, *display_name, *language, extra, prefix);
    if (!dir) {
      PyErr_SetString(PyExc_OSError, gantrel::engine_error_fmt(dir.error()).c_str());
      return nullptr;
    }
    Owned pathlib(PyImport_ImportModule("pathlib"));
    if (!pathlib) return nullptr;
    const std::string& native = dir->native();
    // Decoded with the file system encoding, the reverse of path_argument, so bytes of a prefix
    // that do not decode survive the round trip as surrogates.
    Owned text(PyUnicode_DecodeFSDefaultAndSize(native.data(), static_cast<Py_ssize_t>(native.size())));
    return text ? PyObject_CallMethod(pathlib.p, "Path", "O", text.p) : nullptr;
  });
}

PyObject* run_j_kernel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    const char* f = "_run_j_kernel";
    PyObject* bound[3] = {};
    if (!bind_arguments(f, args, nargs, kwnames, {"file", "lib", "startup"}, 3, bound)) return nullptr;
    std::string lib;
    auto file = text_argument(bound[0], f, "file");
    if (!file || !path_argument(bound[1], f, "lib", lib)) return nullptr;
    std::optional<std::string> startup;
    // Assigns within the test: None skips the conversion and leaves `startup` empty, while a
    // failed conversion returns with its error set. An empty str still counts as given.
    if (bound[2] != Py_None && !(startup = text_argument(bound[2], f, "startup"))) return nullptr;
    // The interpreter lock stays held for the kernel's whole life: no Python runs beside J.
    if (auto failed = kavrel::run_j_kernel_entry(*file, lib, startup)) {
      PyErr_SetString(jerror_type(), failed->c_str());
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

// For benchmarks: the vector blocks and loops of the named target from now
// on, for the whole process (a name of targets_here, or None for the
// processor's best); the names of the targets this processor runs, the one
// in force first.
PyObject* simd_target(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    const char* f = "_simd_target";
    PyObject* bound[1] = {Py_None};
    if (!bind_arguments(f, args, nargs, kwnames, {"name"}, 0, bound)) return nullptr;
    // Static, so that the choice outlasts this call and holds until the next one.
    static std::optional<kavrel::simd::ForcedTarget> forced;
    // The earlier choice is dropped before the name is looked at, so a call that fails on its name
    // leaves no target forced.
    forced.reset();
    std::vector<kavrel::simd::Target> targets = kavrel::simd::targets_here();
    if (bound[0] != Py_None) {
      auto name = text_argument(bound[0], f, "name");
      if (!name) return nullptr;
      auto t = std::ranges::find_if(targets, [&](const kavrel::simd::Target& t) { return t.name == *name; });
      if (t == targets.end()) {
        PyErr_Format(PyExc_ValueError, "%s(): this processor runs no target named %s", f, name->c_str());
        return nullptr;
      }
      forced.emplace(*t);
      // Moves the chosen target to the front and keeps the others in order: picking c from a, b,
      // c, d gives c, a, b, d. This follows the emplace because afterwards `t` points at a
      // different target.
      std::rotate(targets.begin(), t, t + 1);
    }
    return list_new(targets.size(), [&](size_t i) { return text_object(targets[i].name); });
  });
}

// Expands to two fields of a PyMethodDef row, the function and its flags. The flags must match the
// signature used above: an argument array, a positional count and a tuple of keyword names.
#define KV_FASTCALL(f) KV_FAST(f), METH_FASTCALL | METH_KEYWORDS

// In the order the module adds them, the J functions after the class _J.
PyMethodDef functions[] = {
    {"run_cli", KV_FASTCALL(run_cli), "run_cli(args)\n--\n\n"},
    {"_check_reference", KV_FASTCALL(check_reference), "_check_reference(case, timeout)\n--\n\n"},
    {"_captured_literal", KV_FASTCALL(captured_literal),
     "_captured_literal(value)\n--\n\nKVR source for a value captured from another interpreter, given as JSON."},
    {"_run_j_kernel", KV_FASTCALL(run_j_kernel), "_run_j_kernel(file, lib, startup)\n--\n\n"},
    {"_install_kernelspec", KV_FASTCALL(install_kernelspec),
     "_install_kernelspec(name, argv, display_name, language, prefix=None)\n--\n\nInstall a kernelspec for `argv` "
     "with message interrupts, under `prefix` or in the user Jupyter directory. Returns its directory."},
    {"_simd_target", KV_FASTCALL(simd_target),
     "_simd_target(name=None)\n--\n\nFor benchmarks: run the vector code of the named target from now on (None: "
     "the processor's best). Returns the names of the targets this processor runs, the one in force first."},
};

#undef KV_FASTCALL

// Takes the reference, also on failure.
int add_owned(PyObject* module, const char* name, PyObject* value) {
  // PyModule_AddObjectRef takes a reference of its own, so `held` drops the caller's either way. A
  // null value means that making it failed, and its error is left to surface.
  Owned held(value);
  if (!held) return -1;
  return PyModule_AddObjectRef(module, name, held.p);
}

// Unlike add_owned, leaves the caller's reference alone, because the class types are cached and
// handed out again later.
int add_class(PyObject* module, const char* name, PyObject* type) {
  if (!type) return -1;
  return PyModule_AddObjectRef(module, name, type);
}

int add_function(PyObject* module, PyMethodDef& def) {
  // The module's name becomes the function's __module__. The function object keeps a pointer to
  // `def`, not a copy, so the row must live as long as the function: hence the table of static
  // lifetime.
  Owned name(PyModule_GetNameObject(module));
  if (!name) return -1;
  return add_owned(module, def.ml_name, PyCFunction_NewEx(&def, module, name.p));
}

// Makes one dict of str values per symbol; a failure part way drops the unfinished dict and passes
// the error on.
PyObject* symbols_list() {
  auto records = kavrel::symbol_records();
  return list_new(records.size(), [&](size_t i) -> PyObject* {
    const auto& r = records[i];
    Owned d(PyDict_New());
    if (!d) return nullptr;
    // A named local because `members` only views its text, which must last until the loop below
    // has copied it.
    const std::string shortcut = kavrel::glyph_key_sequence(r.glyph);
    const std::pair<const char*, std::string_view> members[] = {
        {"glyph", r.glyph}, {"name", r.name},       {"kind", r.kind},         {"monad", r.monad},
        {"dyad", r.dyad},   {"aliases", r.aliases}, {"shortcut", shortcut},
    };
    for (const auto& [key, value] : members)
      if (!set_item_taken(d.p, key, text_object(value))) return nullptr;
    return d.take();
  });
}

PyObject* system_functions_list() {
  auto entries = kavrel::system_functions();
  return list_new(entries.size(), [&](size_t i) { return text_object(entries[i].name); });
}

int add_type(PyObject* module, const char* name, PyTypeObject* type) {
  return add_class(module, name, reinterpret_cast<PyObject*>(type));
}

// Fills a newly created module. Returning -1 with the error set makes the import fail, so no
// partly filled module is handed to the importer.
int module_exec(PyObject* module) {
  return entry_trap<int>(-1, [&]() -> int {
    if (add_type(module, "_Session", session_type()) < 0) return -1;
    if (add_type(module, "_Array", array_type()) < 0) return -1;
    if (add_type(module, "_Function", function_type()) < 0) return -1;
    if (add_type(module, "_Operator", operator_type()) < 0) return -1;
    // The literal 3 splits the table: rows 0 to 2 go in before _J, and rows 3 to 5 after JError. A
    // row added to the first group means changing the bound here and the start of the second loop
    // together.
    for (size_t i = 0; i < 3; ++i)
      if (add_function(module, functions[i]) < 0) return -1;
    if (add_type(module, "_J", j_type()) < 0) return -1;
    if (add_class(module, "JError", jerror_type()) < 0) return -1;
    for (size_t i = 3; i < std::size(functions); ++i)
      if (add_function(module, functions[i]) < 0) return -1;
    if (PyModule_AddStringConstant(module, "__version__", "0.1.22") < 0) return -1;
    // Built once at import; Python code gets this same list each time it reads the attribute.
    if (add_owned(module, "symbols", symbols_list()) < 0) return -1;
    if (add_owned(module, "_system_functions", system_functions_list()) < 0) return -1;
    const std::string superscripts = std::string("⁰¹²³⁴⁵⁶⁷⁸⁹") + "⁻ᵀᵘ";
    const std::string subscripts = std::string("₀₁₂₃₄₅₆₇₈₉") + "₋";
    if (add_owned(module, "_superscripts", text_object(superscripts)) < 0) return -1;
    if (add_owned(module, "_subscripts", text_object(subscripts)) < 0) return -1;
    return 0;
  });
}

// The exec slot makes this a module of multi-phase initialisation; the zero entry ends the table.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// The size of 0 says the module keeps no state of its own, the types being process-wide statics.
// The method table is null because module_exec adds the functions itself, in between the classes.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_core", "", 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace

// Returns the definition, not a finished module: the import system creates the module from it and
// then runs module_exec.
PyMODINIT_FUNC PyInit__core() { return PyModuleDef_Init(&module_def); }
