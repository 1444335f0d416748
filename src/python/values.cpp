// Conversions between Python objects and items: elements, raw records, JSON.
#include <charconv>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "array/array.hpp"
#include "array/assemble.hpp"
#include "array/rebuild.hpp"
#include "base/stack.hpp"
#include "display/source_form.hpp"
#include "error/presentation.hpp"
#include "json/json.hpp"
#include "keyed/keyed.hpp"
#include "number/convert.hpp"
#include "number/float_bounds.hpp"
#include "number/rational.hpp"
#include "python/classes.hpp"

namespace kavrel::python {
namespace {

// Sets the Python exception and hands back nullopt, which converts to whatever std::optional the
// caller returns, so a failure is one `return raise(...)`.
std::nullopt_t raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  return std::nullopt;
}

std::nullopt_t raise_kind(const ErrorKind& kind) { return raise(PyExc_ValueError, error_kind_title(kind).c_str()); }

// The caller must have checked that o is an int. Values that fit go through long long; wider ones
// are printed in decimal and parsed again. nullopt means a Python exception is set.
std::optional<BigInt> bigint_from_python(PyObject* o) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  // -1 is a valid value, the error value and the overflow value. An overflow sets no exception, so
  // it passes this line and is caught by the flag below.
  if (v == -1 && PyErr_Occurred()) return std::nullopt;
  if (!overflow) return BigInt(int64_t(v));
  Owned text(PyNumber_ToBase(o, 10));
  if (!text) return std::nullopt;
  // s points into storage owned by text, so it must be parsed before text goes out of scope.
  const char* s = PyUnicode_AsUTF8(text.p);
  if (!s) return std::nullopt;
  auto big = BigInt::from_decimal(s);
  KV_CHECK(big.has_value(), "a Python integer whose decimal text does not read back");
  return big;
}

PyObject* python_from_bigint(const BigInt& b) {
  if (b.fits_i64()) return PyLong_FromLongLong(b.to_i64());
  return PyLong_FromString(b.to_decimal().c_str(), nullptr, 10);
}

PyObject* python_from_text(const Text& t) {
  // An absent text becomes None, while a present but empty one stays an empty str.
  if (!t) Py_RETURN_NONE;
  return text_object(t->text);
}

// True when as_float would lose nothing: the value is converted to a double and back and compared.
bool float_represents(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean:
    case Tag::Float: return true;
    case Tag::Integer: {
      const int64_t v = it.as_int();
      const double x = double(v);
      // The bound comes first because double(INT64_MAX) rounds up to 2^63, and casting that to
      // int64_t is undefined. Below it the round trip decides: 2^53 + 1 comes back as 2^53 and is
      // refused. The low end needs no test, as -2^63 is exact.
      return x < TWO_63 && int64_t(x) == v;
    }
    case Tag::Rational: {
      const double x = rational_to_f64(it.as_rational());
      // 1/2 survives the round trip and 1/3 does not. The finite test comes first, since a ratio
      // too large for a double has nothing to convert back.
      return std::isfinite(x) && rational_from_f64(x) == it.as_rational();
    }
    default: return false;
  }
}

// Meant for items float_represents has accepted; the default branch reads any remaining tag as a
// float.
double as_float(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean: return it.as_bool() ? 1.0 : 0.0;
    case Tag::Integer: return double(it.as_int());
    case Tag::Rational: return rational_to_f64(it.as_rational());
    default: return it.as_f64();
  }
}

// Floats win when one is present and every item is a float exactly.
KindResult<Item> array_from_items_float_first(Dims dims, std::vector<Item> items, const Item& fill) {
  if (items.empty()) return array_empty(std::move(dims), fill, false);
  bool finite_float = false;
  for (const Item& it : items) {
    // One inexact item sends the whole list to array_from_items. Moving items inside the loop is
    // fine only because the function returns at once.
    if (!float_represents(it)) return array_from_items(std::move(dims), std::move(items));
    // Infinities and NaN are floats but do not tip the choice: 1 and 0.5 become the floats 1.0 and
    // 0.5, while 1 and infinity go to array_from_items.
    if (it.is(Tag::Float) && std::isfinite(it.as_f64())) finite_float = true;
  }
  if (!finite_float) return array_from_items(std::move(dims), std::move(items));
  Buf<double> xs;
  double* out = xs.grow(items.size());
  for (size_t i = 0; i < items.size(); ++i) out[i] = as_float(items[i]);
  return array_try_new(std::move(dims), Storage::floats(std::move(xs)));
}

// nullptr marks a storage kind with no code, for which raw_record_from_item leaves the dtype field
// out.
const char* dtype_of(StorageKind k) {
  switch (k) {
    case StorageKind::U8: return "u1";
    case StorageKind::I16: return "i2";
    case StorageKind::I32: return "i4";
    case StorageKind::I64: return "i8";
    case StorageKind::Boolean: return "?";
    case StorageKind::Float: return "f8";
    default: return nullptr;
  }
}

// A new reference, or nullptr: absent (no exception) or a failed lookup.
// Held, since the conversions after it can run the caller's code, which may
// change the dict.
PyObject* lookup(PyObject* dict, const char* key) {
  Owned k(PyUnicode_FromString(key));
  return k ? Py_XNewRef(PyDict_GetItemWithError(dict, k.p)) : nullptr;
}

// The same, an absent field a ValueError.
PyObject* raw_record_field(PyObject* record, const char* key) {
  PyObject* v = lookup(record, key);
  // An exception from the lookup itself, such as a key comparison that raised, is kept and not
  // replaced by the missing-field message.
  if (!v && !PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "missing array field");
  return v;
}

// Both texts start with a space because they are appended directly to the recursion error's
// message.
constexpr const char* TO_KVR = " while converting a Python object to a KVR value";
constexpr const char* FROM_KVR = " while converting a KVR value to Python";

// Room kept on the machine stack below the deepest conversion.
constexpr size_t STACK_RESERVE = 256 * 1024;

}  // namespace

RecursionGuard::RecursionGuard(const char* where) {
  // Python counts levels, not bytes: a caller on a thread or segment with
  // little stack left ends before its limit.
  if (auto left = remaining_stack(); left && *left < STACK_RESERVE) {
    // Returning here leaves the interpreter's level count untouched, so there is no level to give
    // back. When the stack left is unknown, only the interpreter's own count limits the depth.
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
    return;
  }
  // Nonzero means the interpreter refused the level and set RecursionError; only an accepted level
  // may be left again, which entered_ records.
  entered_ = Py_EnterRecursiveCall(where) == 0;
}

// The bytes must be UTF-8; otherwise the result is nullptr with a decoding error set.
PyObject* text_object(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size()));
}

PyObject* source_text_object(const Item& value) {
  std::optional<std::string> text = value_to_source_within(value, SourceContext{}, MAX_ITEMS);
  if (!text) {
    PyErr_SetString(PyExc_ValueError, "source form is too large");
    return nullptr;
  }
  return text_object(*text);
}

// Takes over the caller's reference to value, also on failure. A null value counts as a failure
// whose exception is already set, so the result of a conversion can be passed straight in and
// checked once.
bool set_item_taken(PyObject* dict, const char* key, PyObject* value) {
  Owned held(value);
  return held && PyDict_SetItemString(dict, key, held.p) == 0;
}

std::optional<std::string> text_argument(PyObject* o, const char* fname, const char* param) {
  Py_ssize_t size = 0;
  const char* s = PyUnicode_Check(o) ? PyUnicode_AsUTF8AndSize(o, &size) : nullptr;
  if (!s) {
    // s is null for two reasons: o is not a str, which has set no exception yet, or its text has
    // no UTF-8 form, as with a lone surrogate, whose exception is kept.
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %s", fname, param, Py_TYPE(o)->tp_name);
    return std::nullopt;
  }
  // Copied with its length, so embedded NUL characters survive and the result does not depend on o
  // staying alive.
  return std::string(s, size_t(size));
}

// A str is itself a Python sequence, so it is refused by name; otherwise "ab" would be read as the
// two entries "a" and "b". Returns a new reference to a list or tuple.
PyObject* sequence_not_text(PyObject* o, const char* what) {
  if (PyUnicode_Check(o) || !PySequence_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s must be a sequence, not %s", what, Py_TYPE(o)->tp_name);
    return nullptr;
  }
  return PySequence_Fast(o, what);
}

// refusal is a format with one %s for the type name, while message is plain text for
// PySequence_Fast. A list or tuple comes back as the same object, not a copy, so later changes to
// a list show through.
[[gnu::hot]] PyObject* sequence_argument(PyObject* o, const char* refusal, const char* message) {
  // What PySequence_Fast gives a list or tuple, without its checks.
  if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) return Py_NewRef(o);
  if (PyUnicode_Check(o) || !PySequence_Check(o)) {
    PyErr_Format(PyExc_TypeError, refusal, Py_TYPE(o)->tp_name);
    return nullptr;
  }
  return PySequence_Fast(o, message);
}

std::optional<std::vector<Item>> array_members(PyObject* seq) {
  std::vector<Item> items;
  if (!array_members_into(seq, items)) return std::nullopt;
  return items;
}

// A None entry becomes an empty Text, distinct from a Text holding "". On the first bad entry the
// partial result is dropped and nullopt returned with the exception set.
std::optional<std::vector<Text>> optional_texts(PyObject* o, const char* what) {
  Owned seq(sequence_not_text(o, what));
  if (!seq) return std::nullopt;
  std::vector<Text> out;
  const bool all = each_member(seq.p, [&](PyObject* e) {
    if (e == Py_None) {
      out.emplace_back();
      return true;
    }
    Py_ssize_t size = 0;
    const char* s = PyUnicode_Check(e) ? PyUnicode_AsUTF8AndSize(e, &size) : nullptr;
    if (!s) {
      if (!PyErr_Occurred())
        PyErr_Format(PyExc_TypeError, "%s entries must be str or None, not %s", what, Py_TYPE(e)->tp_name);
      return false;
    }
    out.push_back(make_text(std::string_view(s, size_t(size))));
    return true;
  });
  if (!all) return std::nullopt;
  return out;
}

// None has two meanings by depth: in the outer sequence an axis without keys, in an inner one a
// missing key. [None, ["a", None]] gives an absent list, then a list of "a" and an empty Text.
std::optional<std::vector<std::optional<std::vector<Text>>>> key_lists_from_python(PyObject* o, const char* what,
                                                                                   const char* entries) {
  Owned seq(sequence_not_text(o, what));
  if (!seq) return std::nullopt;
  std::vector<std::optional<std::vector<Text>>> lists;
  const bool all = each_member(seq.p, [&](PyObject* e) {
    if (e == Py_None) {
      lists.emplace_back();
      return true;
    }
    auto texts = optional_texts(e, entries);
    if (!texts) return false;
    lists.push_back(std::move(*texts));
    return true;
  });
  if (!all) return std::nullopt;
  return lists;
}

std::optional<Dims> dims_from_python(PyObject* shape) {
  Owned seq(sequence_not_text(shape, "shape"));
  if (!seq) return std::nullopt;
  Dims dims;
  const bool all = each_member(seq.p, [&](PyObject* e) {
    // bool is a subclass of int, so True passes as a length of 1.
    if (!PyLong_Check(e)) {
      PyErr_Format(PyExc_TypeError, "shape entries must be int, not %s", Py_TYPE(e)->tp_name);
      return false;
    }
    unsigned long long d = PyLong_AsUnsignedLongLong(e);
    // A negative entry raises OverflowError. The largest unsigned value equals the error value, so
    // only a pending exception marks a failure.
    if (d == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    dims.push_back(d);
    return true;
  });
  if (!all) return std::nullopt;
  return dims;
}

namespace {

// A keyword's name against a parameter's: compact ASCII, as keywords almost
// always are, is compared as bytes.
bool keyword_is(PyObject* key, const char* name) {
  if (!PyUnicode_IS_COMPACT_ASCII(key)) return PyUnicode_CompareWithASCIIString(key, name) == 0;
  const size_t n = size_t(PyUnicode_GET_LENGTH(key));
  // The lengths are compared first, so memcmp never reads past the end of either string.
  return std::strlen(name) == n && std::memcmp(PyUnicode_DATA(key), name, n) == 0;
}

// A call site passes its keywords as one tuple, the same object at every call
// (a constant of its code): the parameter each names is found once and kept
// with the tuple, which is held so that its address names it alone. Only with
// the interpreter lock held.
constexpr size_t KEPT_PARAMETERS = 8;
// One remembered call: for keyword k of kwnames, place[k] is the index of its parameter in names.
// An index fits a byte because calls with more than KEPT_PARAMETERS parameters are not kept.
struct KeywordPlaces {
  PyObject* kwnames = nullptr;  // owned
  std::array<const char*, KEPT_PARAMETERS> names{};
  size_t count = 0;  // of names
  std::array<uint8_t, KEPT_PARAMETERS> place{};
};
std::array<KeywordPlaces, 8> keyword_places;
// Entries are replaced in turn: once all eight are filled, the next new call overwrites entry 0.
size_t next_keyword_places = 0;

size_t last_keyword_places = 0;  // a loop calls from one site: looked at first

// Returns nullptr on a miss. The pointer leads into the table itself, so it holds only until
// keep_places reuses that entry.
const KeywordPlaces* kept_places(PyObject* kwnames, std::initializer_list<const char*> names) {
  const auto fits = [&](const KeywordPlaces& e) {
    // Both the tuple and the names are compared by address, not by text. Equal text at another
    // address is a miss, which costs a fresh search but cannot give a wrong place.
    return e.kwnames == kwnames && e.count == names.size() && std::equal(names.begin(), names.end(), e.names.begin());
  };
  if (fits(keyword_places[last_keyword_places])) return &keyword_places[last_keyword_places];
  for (size_t i = 0; i < keyword_places.size(); ++i)
    if (fits(keyword_places[i])) {
      last_keyword_places = i;
      return &keyword_places[i];
    }
  return nullptr;
}

// Copies without bounds checks: names and kwnames must each have at most KEPT_PARAMETERS entries,
// which bind_arguments tests before calling.
void keep_places(PyObject* kwnames, std::initializer_list<const char*> names, const uint8_t* place) {
  last_keyword_places = next_keyword_places;
  KeywordPlaces& e = keyword_places[next_keyword_places];
  next_keyword_places = (next_keyword_places + 1) % keyword_places.size();
  Py_XSETREF(e.kwnames, Py_NewRef(kwnames));
  e.names = {};
  std::copy(names.begin(), names.end(), e.names.begin());
  e.count = names.size();
  std::copy(place, place + PyTuple_GET_SIZE(kwnames), e.place.begin());
}

}  // namespace

// args holds the nargs positional values, then the keyword values in the order of kwnames. out
// receives borrowed references, and slots for parameters not given are left untouched, so the
// caller must preset them. False means a TypeError is set.
bool bind_arguments(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> names, size_t required, PyObject** out,
                    size_t positional) {
  const size_t n = names.size();
  // With three names and a positional limit of 1, a second positional value is refused even though
  // a parameter is free; the error then speaks of positional arguments, not of the total.
  const size_t by_position = std::min(n, positional);
  if (size_t(nargs) > by_position) {
    if (by_position == n)
      PyErr_Format(PyExc_TypeError, "%s() takes at most %zu argument%s (%zd given)", fname, n, n == 1 ? "" : "s",
                   nargs);
    else
      PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", fname, by_position,
                   by_position == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
    return false;
  }
  // Bit i is set once parameter i has a value, which limits names to 64 entries.
  uint64_t given = 0;
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    out[i] = args[i];
    given |= uint64_t(1) << i;
  }
  const Py_ssize_t nk = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  // Larger calls still work but search the names each time; the test also keeps writes to found
  // within its bounds.
  const bool keepable = nk > 0 && size_t(nk) <= KEPT_PARAMETERS && n <= KEPT_PARAMETERS;
  const KeywordPlaces* kept = keepable ? kept_places(kwnames, names) : nullptr;
  uint8_t found[KEPT_PARAMETERS];
  for (Py_ssize_t k = 0; k < nk; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    size_t i = 0;
    if (kept) {
      // A kept place is below n, since an entry is stored only after every keyword matched, so the
      // unexpected-keyword test cannot fire on this path.
      i = kept->place[size_t(k)];
    } else {
      for (const char* name : names) {
        if (keyword_is(key, name)) break;
        ++i;
      }
    }
    if (i == n) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
      return false;
    }
    if (keepable) found[k] = uint8_t(i);
    if (given >> i & 1) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%U') and position (%zu)", fname, key, i + 1);
      return false;
    }
    // With names a, b, c, one positional value and the keyword c, args[1] goes to out[2] and given
    // becomes binary 101.
    out[i] = args[nargs + k];
    given |= uint64_t(1) << i;
  }
  // Stored only after the loop has placed every keyword, so a call refused halfway leaves no
  // partly filled places behind.
  if (keepable && !kept) keep_places(kwnames, names, found);
  // Required parameters are the leading ones in names, so optional ones must follow them.
  for (size_t i = 0; i < std::min(required, n); ++i)
    if (!(given >> i & 1)) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", fname, names.begin()[i], i + 1);
      return false;
    }
  return true;
}

// The result is a borrowed reference, valid while the caller's args are. nullptr means
// bind_arguments has set the exception.
PyObject* one_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* fname,
                       const char* name) {
  PyObject* arg = nullptr;
  if (!bind_arguments(fname, args, nargs, kwnames, {name}, 1, &arg)) return nullptr;
  return arg;
}

std::optional<std::string> one_text_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                             const char* fname, const char* name) {
  PyObject* arg = one_argument(args, nargs, kwnames, fname, name);
  if (!arg) return std::nullopt;
  return text_argument(arg, fname, name);
}

// The result is false in every case, so a failed class check can set the error and return in one
// statement. If the type's name cannot be read, that failure's exception stands instead.
bool not_instance(PyObject* o, const char* cls) {
  if (o == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", cls);
    return false;
  }
  Owned name(PyType_GetName(Py_TYPE(o)));
  if (name) PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.p, cls);
  return false;
}

// The order of the tests matters, as some Python types are subclasses of others. A nullopt return
// leaves a Python exception set, and nested records recurse through array_from_raw_record.
std::optional<Item> item_from_python(PyObject* o) {
  if (is_instance_of_array_class(o)) return array_object_item(o);
  if (is_instance_of_function_class(o)) return Item::function(function_object_value(o));
  if (is_instance_of_operator_class(o)) return Item::op(operator_object_value(o));
  if (PyDict_Check(o)) return array_from_raw_record(o);
  if (PyUnicode_Check(o)) {
    if (PyUnicode_READY(o) != 0) return std::nullopt;
    // The length counts code points, so a character beyond U+FFFF still has length 1.
    if (PyUnicode_GET_LENGTH(o) != 1) return raise(PyExc_ValueError, "expected one character");
    const Py_UCS4 c = PyUnicode_READ_CHAR(o, 0);
    // A Python str can hold a lone surrogate, which is not a character in its own right.
    if (c >= 0xD800 && c <= 0xDFFF) return raise(PyExc_ValueError, "character is not a Unicode scalar value");
    return Item::character(char32_t(c));
  }
  // Must precede the int test: True is also an int and would otherwise become the integer 1.
  if (PyBool_Check(o)) return Item::boolean(o == Py_True);
  if (PyFloat_Check(o)) {
    const double x = PyFloat_AsDouble(o);
    if (x == -1.0 && PyErr_Occurred()) return std::nullopt;
    return Item::real(x);
  }
  if (PyComplex_Check(o)) {
    const Py_complex c = PyComplex_AsCComplex(o);
    if (c.real == -1.0 && PyErr_Occurred()) return std::nullopt;
    // A zero imaginary part of either sign is dropped, so 2+0j becomes the float 2.0.
    if (c.imag == 0) return Item::real(c.real);
    return Item::complex(c.real, c.imag);
  }
  if (PyLong_Check(o)) {
    auto big = bigint_from_python(o);
    if (!big) return std::nullopt;
    if (big->fits_i64()) return Item::integer(big->to_i64());
    // An int beyond 64 bits is held as a rational over 1; item_to_python turns such a rational
    // back into a plain int, so 2**63 survives the round trip.
    return item_from_rational(Rational::from_parts(*big, BigInt(1)));
  }
  // A tuple stands for numerator and denominator, so (1, 2) is one half; it is never read as a
  // sequence of elements.
  if (PyTuple_Check(o)) {
    const Py_ssize_t n = PyTuple_GET_SIZE(o);
    if (n != 2) {
      PyErr_Format(PyExc_ValueError, "a rational must be a tuple of length 2, not %zd", n);
      return std::nullopt;
    }
    BigInt parts[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
      PyObject* e = PyTuple_GET_ITEM(o, i);
      if (!PyLong_Check(e)) {
        PyErr_Format(PyExc_TypeError, "rational parts must be int, not %s", Py_TYPE(e)->tp_name);
        return std::nullopt;
      }
      auto b = bigint_from_python(e);
      if (!b) return std::nullopt;
      parts[i] = std::move(*b);
    }
    auto item = rational_item_from_pair(parts[0], parts[1]);
    if (!item) return raise_kind(item.error());
    return std::move(*item);
  }
  return raise(PyExc_TypeError, "unsupported KVR element");
}

// Nested records come back here through item_from_python, one guarded level each, so a dict that
// contains itself ends in RecursionError and not in a stack overflow.
std::optional<Item> array_from_raw_record(PyObject* record) {
  RecursionGuard level(TO_KVR);
  if (!level) return std::nullopt;
  // An "atom" field wins outright: the other fields are not looked at, and the result may be a
  // scalar.
  if (Owned atom(lookup(record, "atom")); atom) return item_from_python(atom.p);
  // A null lookup means absent or failed, and only a pending exception tells which. Every optional
  // field below needs the same test.
  if (PyErr_Occurred()) return std::nullopt;
  Owned shape(raw_record_field(record, "shape"));
  if (!shape) return std::nullopt;
  if (PyUnicode_Check(shape.p)) return raise(PyExc_TypeError, "shape must be a sequence of int, not a str");
  auto dims = dims_from_python(shape.p);
  if (!dims) return std::nullopt;
  Owned data(raw_record_field(record, "data"));
  if (!data) return std::nullopt;
  // Any iterable will do, and unlike shape a str is accepted: "abc" gives three character items.
  Owned iter(PyObject_GetIter(data.p));
  if (!iter) return std::nullopt;
  std::vector<Item> items;
  while (PyObject* e = PyIter_Next(iter.p)) {
    Owned element(e);
    auto item = item_from_python(e);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  // PyIter_Next returns null both at the end and on an error, so the loop alone cannot tell a
  // short read from a full one.
  if (PyErr_Occurred()) return std::nullopt;
  // Required even when data has items.
  Owned proto(raw_record_field(record, "prototype"));
  if (!proto) return std::nullopt;
  auto fill = item_from_python(proto.p);
  if (!fill) return std::nullopt;
  Owned keys(lookup(record, "axis_keys"));
  if (!keys && PyErr_Occurred()) return std::nullopt;
  // axis_keys is looked up before the array is built because its presence picks the builder; the
  // preference for floats applies only without it. The keys themselves are attached last.
  auto built = keys ? array_mixed_from_items(std::move(*dims), std::move(items), std::move(*fill))
                    : array_from_items_float_first(std::move(*dims), std::move(items), *fill);
  if (!built) return raise_kind(built.error());
  Item out = std::move(*built);
  Owned names(lookup(record, "axis_names"));
  if (!names && PyErr_Occurred()) return std::nullopt;
  // An explicit None counts as present and is refused as not a sequence; a record without names
  // must leave the field out. The same goes for axis_keys.
  if (names) {
    auto list = optional_texts(names.p, "axis_names");
    if (!list) return std::nullopt;
    std::vector<std::optional<std::string>> entries;
    for (const Text& t : *list) entries.push_back(t ? std::optional<std::string>(t->text) : std::nullopt);
    auto named = with_axis_names_checked(out, entries);
    if (!named) return raise(PyExc_ValueError, named.error().c_str());
    out = std::move(*named);
  }
  if (keys) {
    auto lists = key_lists_from_python(keys.p, "axis_keys", "axis_keys entries");
    if (!lists) return std::nullopt;
    auto keyed = axis_keys_from_lists(std::move(out), std::move(*lists));
    if (!keyed) return raise(PyExc_ValueError, keyed.error());
    out = std::move(*keyed);
  }
  return out;
}

// Reports failure as text and sets no Python exception; the caller does that. A rank-2 value needs
// exactly two entries, where nullopt leaves that axis unnamed.
std::expected<Item, std::string> with_axis_names_checked(const Item& item,
                                                         const std::vector<std::optional<std::string>>& names) {
  if (names.size() != value_rank(item)) return std::unexpected("axis_names must have one entry per axis");
  std::vector<Text> texts;
  for (const auto& n : names) texts.push_back(n ? make_text(*n) : Text());
  auto named = value_with_names_and_keys(item, std::move(texts));
  if (!named) return std::unexpected(error_kind_title(named.error()));
  return std::move(*named);
}

// Writes the form array_from_raw_record reads: either "atom" alone, or shape, data and prototype
// with optional names and keys. The dtype field is extra and is not read back there.
PyObject* raw_record_from_item(const Item& item) {
  RecursionGuard level(FROM_KVR);
  if (!level) return nullptr;
  Owned dict(PyDict_New());
  if (!dict) return nullptr;
  if (!item.is(Tag::Array)) {
    // item_to_python calls back into this function only for arrays, so a scalar cannot loop
    // between the two.
    if (!set_item_taken(dict.p, "atom", item_to_python(item))) return nullptr;
    return dict.take();
  }
  const Array& a = item.as_array();
  Owned data(list_new(a.count(), [&](size_t i) {
    Item e = item_at(a.store(), i);
    // Within complex storage, an element with no imaginary part is written as a plain float,
    // matching what item_from_python does with such a complex.
    if (e.is(Tag::Complex) && e.as_complex().im == 0) e = Item::real(e.as_complex().re);
    return item_to_python(e);
  }));
  if (!data) return nullptr;
  Owned shape(list_new(a.rank(), [&](size_t i) { return PyLong_FromUnsignedLongLong(a.dims()[i]); }));
  if (!shape) return nullptr;
  // If storing shape fails, data.take() is not evaluated and data still releases its list.
  if (!set_item_taken(dict.p, "shape", shape.take()) || !set_item_taken(dict.p, "data", data.take())) return nullptr;
  if (!set_item_taken(dict.p, "prototype", item_to_python(fill_item(item)))) return nullptr;
  if (const char* dtype = dtype_of(a.store().kind()))
    if (!set_item_taken(dict.p, "dtype", PyUnicode_FromString(dtype))) return nullptr;
  const AxisInfo* info = a.axis_info();
  if (info && !info->names.empty()) {
    PyObject* names = list_new(a.rank(), [&](size_t i) {
      // The stored names may be fewer than the axes; the rest are filled with None so the list has
      // one entry per axis.
      return python_from_text(i < info->names.size() ? info->names[i] : Text());
    });
    if (!set_item_taken(dict.p, "axis_names", names)) return nullptr;
  }
  if (info && !info->keys.empty()) {
    PyObject* keys = list_new(a.rank(), [&](size_t i) {
      // An axis without keys is written as None, which keeps it apart from one whose key list is
      // empty.
      if (i >= info->keys.size() || !info->keys[i]) return Py_NewRef(Py_None);
      const AxisKeys& k = *info->keys[i];
      return list_new(k.size(), [&](size_t j) { return python_from_text(k.keys[j]); });
    });
    if (!set_item_taken(dict.p, "axis_keys", keys)) return nullptr;
  }
  return dict.take();
}

// Returns a new reference, or nullptr with an exception set. Arrays recurse through
// raw_record_from_item, where the depth is guarded.
PyObject* item_to_python(const Item& item) {
  switch (item.tag()) {
    case Tag::Boolean: return PyBool_FromLong(item.as_bool());
    case Tag::Integer: return PyLong_FromLongLong(item.as_int());
    case Tag::Float: return PyFloat_FromDouble(item.as_f64());
    case Tag::Rational: {
      const Rational& q = item.as_rational();
      const BigInt den = q.denominator();
      if (den == BigInt(1)) return python_from_bigint(q.numerator());
      Owned num(python_from_bigint(q.numerator()));
      if (!num) return nullptr;
      Owned d(python_from_bigint(den));
      if (!d) return nullptr;
      // PyTuple_Pack takes its own references, so num and d still release theirs.
      return PyTuple_Pack(2, num.p, d.p);
    }
    case Tag::Complex: return PyComplex_FromDoubles(item.as_complex().re, item.as_complex().im);
    case Tag::Char: return PyUnicode_FromOrdinal(int(item.as_char()));
    case Tag::Array: return raw_record_from_item(item);
    case Tag::Function: return function_object_new(item.function_ref());
    case Tag::Operator: return operator_object_new(item.operator_ref());
    default: internal_fault("an item of no value kind reached Python");
  }
}

PyObject* python_from_json(const json::Value& v) {
  RecursionGuard level(FROM_KVR);
  if (!level) return nullptr;
  switch (v.kind) {
    case json::Kind::Null: Py_RETURN_NONE;
    case json::Kind::Bool: return PyBool_FromLong(v.flag);
    case json::Kind::Number: {
      const std::string& t = v.text;
      const size_t digits_from = !t.empty() && t[0] == '-' ? 1 : 0;
      // At least one digit must follow the optional sign, so "-" alone is not integral, and
      // neither is "1.0" or "1e3".
      const bool integral =
          t.size() > digits_from && t.find_first_not_of("0123456789", digits_from) == std::string::npos;
      if (integral) {
        int64_t i = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), i);
        // An integer too wide for int64_t falls through to the float reading below:
        // 9223372036854775808 becomes a float, not a Python int.
        if (ec == std::errc() && end == t.data() + t.size()) return PyLong_FromLongLong(i);
      }
      double x = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
      // from_chars reports overflow and underflow alike and leaves x unchanged, so strtod is asked
      // which it was: 1e400 gives None and 1e-400 gives 0.0.
      if (ec == std::errc::result_out_of_range) {
        // Overflow gives None; an underflow is still a float near zero.
        const double s = std::strtod(t.c_str(), nullptr);
        if (std::isinf(s)) Py_RETURN_NONE;
        return PyFloat_FromDouble(s);
      }
      KV_CHECK(ec == std::errc() && end == t.data() + t.size(), "a JSON number text that does not read");
      // from_chars reads words such as "inf" and "nan" without an error, so a non-finite result is
      // still possible here.
      if (!std::isfinite(x)) Py_RETURN_NONE;
      return PyFloat_FromDouble(x);
    }
    case json::Kind::String: return text_object(v.text);
    case json::Kind::Array:
      return list_new(v.items.size(), [&](size_t i) { return python_from_json(v.items[i]); });
    case json::Kind::Object: {
      Owned dict(PyDict_New());
      if (!dict) return nullptr;
      for (const auto& [key, value] : v.members) {
        Owned k(text_object(key));
        if (!k) return nullptr;
        Owned e(python_from_json(value));
        // The dict takes its own references to key and value. Entries go in member order, and a
        // repeated key would keep the later value.
        if (!e || PyDict_SetItem(dict.p, k.p, e.p) != 0) return nullptr;
      }
      return dict.take();
    }
  }
  internal_fault("a JSON value of no kind");
}

// Fills exactly one side: a function object gives the function and an empty Item, an array object
// the reverse. Plain Python numbers and lists are not converted but refused with a TypeError.
std::optional<PyOperand> operand_from_python(PyObject* o) {
  if (is_instance_of_function_class(o)) return PyOperand{function_object_value(o), Item()};
  if (is_instance_of_array_class(o)) return PyOperand{Ref<FunctionValue>(), array_object_item(o)};
  Owned name(PyType_GetName(Py_TYPE(o)));
  if (name) PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '_Array'", name.p);
  return std::nullopt;
}

}  // namespace kavrel::python
