// The _Array class: an immutable array value as Python sees it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "array/array.hpp"
#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "display/format.hpp"
#include "display/layout.hpp"
#include "display/measure.hpp"
#include "display/settings.hpp"
#include "display/source_form.hpp"
#include "error/presentation.hpp"
#include "eval/apply_function.hpp"
#include "eval/outside.hpp"
#include "eval/session.hpp"
#include "keyed/keyed.hpp"
#include "protocol/value_json.hpp"
#include "python/classes.hpp"
#include "syntax/source.hpp"

namespace kavrel::python {
namespace {

// Wraps one interpreter Item in a Python object and gives Python its ways in and out. A value
// enters as a raw record through the constructor, as a shape plus a buffer through numeric, or
// from C++ through array_object_new; it leaves as text, records, copied bytes or a buffer view
// straight onto the store. Methods that name or key axes hand back new objects. The item is built
// with placement new in memory from tp_alloc and destroyed by hand in array_dealloc, which shares
// a small pool of emptied objects with array_object_new.
struct ArrayObject {
  PyObject_HEAD
  Item item;
};

// The cast is unchecked, so o must already be known to be an _Array.
ArrayObject* self_of(PyObject* o) { return reinterpret_cast<ArrayObject*>(o); }

// Returns null so that a caller can set the error and leave in one statement.
PyObject* raise_text(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  return nullptr;
}

// Element format of each exported store: numpy's own codes, so a view keeps its type.
struct ExportFormat {
  const char* dtype;   // as the buffer method and raw records write it
  const char* format;  // struct-module code of the buffer protocol
  size_t size;
};

// The size given here must equal the element width behind store_bytes, because callers compute
// byte lengths as count times size. A store kind without a row yields nullopt, which
// array_getbuffer raises as BufferError and array_buffer answers with None.
std::optional<ExportFormat> export_format(StorageKind k) {
  switch (k) {
    case StorageKind::U8: return ExportFormat{"u1", "B", 1};
    case StorageKind::I16: return ExportFormat{"i2", "h", 2};
    case StorageKind::I32: return ExportFormat{"i4", "i", 4};
    case StorageKind::I64: return ExportFormat{"i8", "q", 8};
    case StorageKind::Boolean: return ExportFormat{"?", "?", 1};
    case StorageKind::Float: return ExportFormat{"f8", "d", 8};
    default: return std::nullopt;
  }
}

// Call this after export_format has accepted the kind, since any other kind is an internal fault.
// The pointer is borrowed from the store and lives no longer than it does.
const void* store_bytes(const Storage& s) {
  switch (s.kind()) {
    case StorageKind::U8:
    case StorageKind::Boolean: return s.elems<uint8_t>().data();
    case StorageKind::I16: return s.elems<int16_t>().data();
    case StorageKind::I32: return s.elems<int32_t>().data();
    case StorageKind::I64: return s.elems<int64_t>().data();
    case StorageKind::Float: return s.elems<double>().data();
    default: internal_fault("no bytes to export for this store");
  }
}

// The one element of an atom as machine bytes, when it has a format.
std::optional<ExportFormat> atom_bytes(const Item& it, unsigned char out[8]) {
  switch (it.tag()) {
    case Tag::Boolean: out[0] = it.as_bool() ? 1 : 0; return ExportFormat{"?", "?", 1};
    case Tag::Integer: {
      const int64_t v = it.as_int();
      std::memcpy(out, &v, 8);
      return ExportFormat{"i8", "q", 8};
    }
    case Tag::Float: {
      const double x = it.as_f64();
      std::memcpy(out, &x, 8);
      return ExportFormat{"f8", "d", 8};
    }
    default: return std::nullopt;
  }
}

// ---- constructor, deallocation, representation

PyObject* array_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* names[] = {"raw", nullptr};
    PyObject* raw = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_Array", const_cast<char**>(names), &raw)) return nullptr;
    if (!PyDict_Check(raw)) {
      PyErr_Format(PyExc_TypeError, "_Array() argument 'raw' must be dict, not %s", Py_TYPE(raw)->tp_name);
      return nullptr;
    }
    // The record is converted before the object is allocated. A failure then leaves no object
    // whose deallocation would destroy an Item that was never constructed.
    auto item = array_from_raw_record(raw);
    if (!item) return nullptr;
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    new (&self_of(o)->item) Item(std::move(*item));
    return o;
  });
}

// Objects of results let go, kept for the next results, as CPython keeps its
// own floats and tuples: an eval's answer then costs no allocation and no
// free of its object. A spare keeps its type and the reference to it that
// every instance holds. Only with the interpreter lock held.
constexpr size_t SPARE_ARRAY_OBJECTS = 16;
std::array<PyObject*, SPARE_ARRAY_OBJECTS> spare_array_objects;
size_t spare_array_count = 0;

// The pool takes an object while it has room; with 16 parked, the next one is freed through
// instance_dealloc.
[[gnu::hot]] void array_dealloc(PyObject* o) {
  if (spare_array_count == SPARE_ARRAY_OBJECTS) return instance_dealloc(o, [&] { self_of(o)->item.~Item(); });
  entry_trap<int>(0, [&] {
    // The item is destroyed before parking, so a spare holds no value and array_object_new must
    // construct one in it rather than assign.
    self_of(o)->item.~Item();
    spare_array_objects[spare_array_count++] = o;
    return 0;
  });
}

PyObject* array_repr(PyObject* o) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    const Item& item = self_of(o)->item;
    // The same settings feed both the size estimate and the layout, so the check measures the text
    // that would really be made.
    const DisplaySettings all = DisplaySettings::unlimited();
    // Known too large before any text is made.
    if (shown_characters_at_least(item, ShownSettings{all.limit, all.edges, all.column_budget, all.prec},
                                  FORMAT_CHARACTER_LIMIT) > FORMAT_CHARACTER_LIMIT) {
      PyErr_SetString(PyExc_ValueError, "display is too large");
      return nullptr;
    }
    return text_object(layout_array_text(item, all));
  });
}

// ---- buffer protocol: the store itself, read-only, in its own element type

int array_getbuffer(PyObject* o, Py_buffer* view, int flags) {
  return entry_trap<int>(-1, [&]() -> int {
    // The buffer protocol wants obj null whenever the request fails, so it is cleared ahead of
    // every error return.
    view->obj = nullptr;
    if (flags & PyBUF_WRITABLE) {
      PyErr_SetString(PyExc_BufferError, "KVR arrays are immutable");
      return -1;
    }
    const Item& item = self_of(o)->item;
    void* data = nullptr;
    std::optional<ExportFormat> f;
    Py_ssize_t* shape = nullptr;
    if (item.is(Tag::Array)) {
      const Array& a = item.as_array();
      f = export_format(a.store().kind());
      if (!f) {
        PyErr_SetString(PyExc_BufferError, "this array's elements have no machine format");
        return -1;
      }
      // An empty array may have any dimensions; the protocol holds only those
      // Py_ssize_t can, and strides that it can too.
      uint64_t extent = f->size;
      // Runs from the last axis, so extent grows into the largest stride: for shape 3 4 with
      // 8-byte elements it goes from 8 to 32. Axis 0 is not multiplied in, as no stride spans it.
      // A zero dimension counts as one, so shape 0 2^40 2^40 is refused although it holds nothing:
      // 8 times 2^80 overflows.
      for (size_t i = a.rank(); i-- > 0;) {
        const uint64_t d = a.dims()[i];
        const bool wide = i > 0 && __builtin_mul_overflow(extent, std::max<uint64_t>(d, 1), &extent);
        if (d > uint64_t(PY_SSIZE_T_MAX) || wide || extent > uint64_t(PY_SSIZE_T_MAX)) {
          PyErr_SetString(PyExc_BufferError, "an array dimension is too large for the buffer protocol");
          return -1;
        }
      }
      // shape then strides, freed on release.
      shape = static_cast<Py_ssize_t*>(PyMem_Malloc(sizeof(Py_ssize_t) * (2 * a.rank() + 1)));
      if (!shape) {
        PyErr_NoMemory();
        return -1;
      }
      // The block holds the shape in its first rank slots and the strides in the next. For shape 3
      // 4 with 8-byte elements it reads 3, 4, 32, 8. The spare slot in the allocation keeps its
      // size above zero for rank 0.
      Py_ssize_t stride = Py_ssize_t(f->size);
      for (size_t i = a.rank(); i-- > 0;) {
        shape[i] = Py_ssize_t(a.dims()[i]);
        shape[a.rank() + i] = stride;
        stride *= shape[i];
      }
      view->ndim = int(a.rank());
      view->len = Py_ssize_t(a.count() * f->size);
      // The const is cast away because Py_buffer has no const pointer; readonly below tells the
      // consumer not to write.
      data = const_cast<void*>(store_bytes(a.store()));
    } else {
      // An atom has no store to point into, so its bytes sit in the view's own block, behind one
      // Py_ssize_t slot that stays unused because ndim is 0.
      shape = static_cast<Py_ssize_t*>(PyMem_Malloc(8 + sizeof(Py_ssize_t)));
      if (!shape) {
        PyErr_NoMemory();
        return -1;
      }
      auto* bytes = reinterpret_cast<unsigned char*>(shape + 1);
      f = atom_bytes(item, bytes);
      if (!f) {
        // The release hook does not run for a failed request, so the block is freed here.
        PyMem_Free(shape);
        PyErr_SetString(PyExc_BufferError, "this value has no machine format");
        return -1;
      }
      view->ndim = 0;
      view->len = Py_ssize_t(f->size);
      data = bytes;
    }
    view->buf = data;
    // This reference keeps the object alive for as long as the view is held; PyBuffer_Release
    // drops it.
    view->obj = Py_NewRef(o);
    view->readonly = 1;
    view->itemsize = Py_ssize_t(f->size);
    view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>(f->format) : nullptr;
    view->shape = (flags & PyBUF_ND) == PyBUF_ND && view->ndim ? shape : nullptr;
    // PyBUF_STRIDES includes the bit of PyBUF_ND, so the whole mask is compared. A plain bit test
    // would hand strides to a consumer that asked for a shape alone.
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES && view->ndim ? shape + view->ndim : nullptr;
    view->suboffsets = nullptr;
    // Kept even when shape and strides are withheld from the consumer, since the release hook
    // finds the block to free through this field.
    view->internal = shape;
    return 0;
  });
}

// Frees the shape block and nothing else: the reference in view->obj is dropped by
// PyBuffer_Release itself, and a decrement here would be one too many.
void array_releasebuffer(PyObject*, Py_buffer* view) {
  entry_trap<int>(0, [&] {
    PyMem_Free(view->internal);
    return 0;
  });
}

// ---- members

template <class T>
Storage narrowest_of(Buf<T> v) {
  // Picks the narrowing function by element type; whatever is not one of the three named types
  // goes to the 64-bit one.
  if constexpr (std::is_same_v<T, uint8_t>) return narrowest_storage_from_u8s(std::move(v));
  else if constexpr (std::is_same_v<T, int16_t>) return narrowest_storage_from_i16s(std::move(v));
  else if constexpr (std::is_same_v<T, int32_t>) return narrowest_storage_from_i32s(std::move(v));
  else return narrowest_storage_from_i64s(std::move(v));
}

// The buffer's elements in C order, whatever its strides.
void copy_c_order(const Py_buffer& b, void* out) {
  // The target must have room for b.len bytes, which counts the elements and not the gaps between
  // them. A transposed matrix, for example, takes the second path and is gathered element by
  // element.
  if (PyBuffer_IsContiguous(&b, 'C'))
    std::memcpy(out, b.buf, size_t(b.len));
  else if (PyBuffer_ToContiguous(out, &b, b.len, 'C') != 0)
    internal_fault("a strided buffer could not be copied");
}

template <class T>
Storage of_width(Buf<T> v, IntegerWidth w) {
  // There is no byte case because copied sends uint8_t through narrowest_of instead.
  if constexpr (std::is_same_v<T, int16_t>) return integer_storage_from_i16s(std::move(v), w);
  else if constexpr (std::is_same_v<T, int32_t>) return integer_storage_from_i32s(std::move(v), w);
  else return integer_storage_from_i64s(std::move(v), w);
}

template <class T>
Storage copied(const Py_buffer& b) {
  Buf<T> v;
  // The length is in bytes for the whole logical content, strided or not, so 24 bytes of int64_t
  // are 3 elements.
  const size_t n = size_t(b.len) / sizeof(T);
  // Doubles stay floats whatever their values, and bytes go to narrowest_of, so neither needs the
  // range found below.
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, uint8_t>) {
    if (n) copy_c_order(b, v.grow(n));
    if constexpr (std::is_same_v<T, double>) return Storage::floats(std::move(v));
    else return narrowest_of(std::move(v));
  } else {
    // The single pass below reads in[0] and walks memory without strides, so empty and strided
    // buffers are handled here, with narrowest_of choosing the store afterwards.
    if (n == 0 || !PyBuffer_IsContiguous(&b, 'C')) {
      if (n) copy_c_order(b, v.grow(n));
      return narrowest_of(std::move(v));
    }
    // Wider integers are copied and their range, which chooses the store,
    // found in the one pass: a second read of a large run comes from memory.
    T* __restrict out = v.grow(n);
    const T* __restrict in = static_cast<const T*>(b.buf);
    // Seeded from the first element, so the range covers real values only: 3, 300, -2 ends with lo
    // -2 and hi 300, and width_for_range chooses from those two.
    T lo = in[0], hi = in[0];
    for (size_t i = 0; i < n; ++i) {
      const T x = in[i];
      out[i] = x;
      lo = x < lo ? x : lo;
      hi = x > hi ? x : hi;
    }
    return of_width(std::move(v), width_for_range(lo, hi));
  }
}

// The byte length serves as the element count because the rows of buffer_formats that name this
// reader have items of one byte. Any nonzero byte becomes 1, so a byte of 7 is stored as 1.
Storage copied_booleans(const Py_buffer& b) {
  Buf<uint8_t> v;
  const size_t n = size_t(b.len);
  if (n == 0) return Storage::booleans(std::move(v));
  uint8_t* __restrict out = v.grow(n);
  // Read where they lie, the bytes are made Booleans as they are copied.
  if (PyBuffer_IsContiguous(&b, 'C')) {
    const uint8_t* __restrict in = static_cast<const uint8_t*>(b.buf);
    for (size_t i = 0; i < n; ++i) out[i] = in[i] != 0;
    return Storage::booleans(std::move(v));
  }
  // A strided buffer is gathered first and then turned into Booleans in place.
  copy_c_order(b, out);
  for (size_t i = 0; i < n; ++i) out[i] = out[i] != 0;
  return Storage::booleans(std::move(v));
}

using BufferReader = Storage (*)(const Py_buffer&);

// An accepted element type of a buffer: its struct-module code and item size,
// and its readers as numbers and as Booleans (nullptr: not accepted so).
struct BufferFormat {
  char code;
  Py_ssize_t size;  // also the alignment the readers need
  BufferReader numbers;
  BufferReader booleans;
};

template <class T>
constexpr BufferFormat read_as(char code, bool numbers, bool booleans) {
  // buffer_reader tests the address against the item size, which is a correct alignment test only
  // for types where the two agree.
  static_assert(alignof(T) == sizeof(T));
  return {code, Py_ssize_t(sizeof(T)), numbers ? &copied<T> : nullptr, booleans ? &copied_booleans : nullptr};
}

using CLong = std::conditional_t<sizeof(long) == 4, int32_t, int64_t>;

// The code 'B' reads either way, 'c' and '?' as Booleans only, and the rest as numbers only. The
// 'l' row follows the platform's long, 4 or 8 bytes.
constexpr BufferFormat buffer_formats[] = {
    read_as<uint8_t>('B', true, true),   read_as<uint8_t>('c', false, true), read_as<uint8_t>('?', false, true),
    read_as<int16_t>('h', true, false),  read_as<int32_t>('i', true, false), read_as<CLong>('l', true, false),
    read_as<int64_t>('q', true, false),  read_as<double>('d', true, false),
};

// The reader of a buffer of one element type in native order, aligned;
// nullptr if none.
BufferReader buffer_reader(const Py_buffer& b, bool booleans) {
  // In the buffer protocol a null format means unsigned bytes.
  const char* f = b.format ? b.format : "B";
  // Drops a prefix that means native byte order here. Another order mark stays in place, so '>i'
  // still has two characters and fails the next test, as do counts such as '2i' and record
  // formats.
  if (*f == '@' || *f == '=' || (*f == '<' && std::endian::native == std::endian::little)) ++f;
  if (!f[0] || f[1]) return nullptr;
  for (const BufferFormat& row : buffer_formats) {
    const BufferReader read = booleans ? row.booleans : row.numbers;
    // The size is compared as well as the code because a prefix can change it: '=l' means 4-byte
    // items, which do not match the 'l' row where long has 8 bytes. The address must be aligned
    // since copied reads through a typed pointer.
    if (row.code == f[0] && row.size == b.itemsize && read &&
        reinterpret_cast<uintptr_t>(b.buf) % size_t(row.size) == 0)
      return read;
  }
  return nullptr;
}

// A buffer export, released at the latest on the way out.
struct HeldBuffer {
  Py_buffer b;
  bool held = false;
  HeldBuffer() = default;
  // A copy would release the same export a second time.
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer() { release(); }
  void release() {
    // The flag is cleared before the release, so an early call followed by the destructor releases
    // once.
    if (std::exchange(held, false)) PyBuffer_Release(&b);
  }
};

// The elements of a buffer in C order as a store of their own type, or as
// Booleans: one request for strides and format, then the table decides.
std::optional<Storage> store_from_buffer(PyObject* data, bool booleans) {
  HeldBuffer view;
  // Asks for strides and format without demanding write access, so read-only exporters are
  // accepted. On failure the exporter's own error is left in place.
  if (PyObject_GetBuffer(data, &view.b, PyBUF_RECORDS_RO) != 0) return std::nullopt;
  view.held = true;
  const BufferReader read = buffer_reader(view.b, booleans);
  if (!read) {
    // The format text belongs to the export: read before the release.
    const std::string code = view.b.format ? view.b.format : "B";
    const Py_ssize_t itemsize = view.b.itemsize;
    // Released before the error is set, so the exporter's release code does not run with an
    // exception pending.
    view.release();
    PyErr_Format(PyExc_TypeError, "a buffer of format '%s' and item size %zd is not an accepted element type",
                 code.c_str(), itemsize);
    return std::nullopt;
  }
  // The readers copy into buffers of their own, so the store stays valid once the export is
  // released.
  Storage store = read(view.b);
  view.release();
  return store;
}

PyObject* array_numeric(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* bound[3] = {};
    if (!bind_arguments("numeric", args, nargs, kwnames, {"shape", "boolean", "data"}, 3, bound)) return nullptr;
    PyObject *shape = bound[0], *boolean = bound[1], *data = bound[2];
    // A str is a sequence too, so it has to be turned away by name.
    if (PyUnicode_Check(shape) || !PySequence_Check(shape)) {
      PyErr_Format(PyExc_TypeError, "numeric() argument 'shape' must be a sequence of int, not %s",
                   Py_TYPE(shape)->tp_name);
      return nullptr;
    }
    auto dims = dims_from_python(shape);
    if (!dims) return nullptr;
    // Only a real bool passes, not 0 or 1, which makes the comparison with Py_True below
    // sufficient. Shape and flag are both checked before the data is copied.
    if (!PyBool_Check(boolean)) {
      PyErr_Format(PyExc_TypeError, "numeric() argument 'boolean' must be bool, not %s", Py_TYPE(boolean)->tp_name);
      return nullptr;
    }
    auto store = store_from_buffer(data, boolean == Py_True);
    if (!store) return nullptr;
    // The element count is not compared with the shape here; whatever array_try_new refuses is
    // raised as ValueError.
    auto built = array_try_new(std::move(*dims), std::move(*store));
    if (!built) return raise_text(PyExc_ValueError, error_kind_title(built.error()));
    return array_object_new(std::move(*built));
  });
}

// The result has n entries however short the vector is: one name on an array of rank 3 gives that
// name, None, None. A null vector gives None throughout.
PyObject* texts_list(const std::vector<Text>* texts, size_t n) {
  return list_new(n, [&](size_t i) {
    const Text* t = texts && i < texts->size() && (*texts)[i] ? &(*texts)[i] : nullptr;
    return t ? text_object((*t)->text) : Py_NewRef(Py_None);
  });
}

// An atom gives an empty list, just as an array of rank 0 does; is_atom tells the two apart.
PyObject* get_shape(PyObject* o, void*) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    const Item& item = self_of(o)->item;
    if (!item.is(Tag::Array)) return PyList_New(0);
    const Dims& d = item.as_array().dims();
    return list_new(d.size(), [&](size_t i) { return PyLong_FromUnsignedLongLong(d[i]); });
  });
}

PyObject* get_axis_names(PyObject* o, void*) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    const Item& item = self_of(o)->item;
    if (!item.is(Tag::Array)) return PyList_New(0);
    const AxisInfo* info = item.as_array().axis_info();
    return texts_list(info ? &info->names : nullptr, item.as_array().rank());
  });
}

// One entry per axis: None for an axis without keys, otherwise a list as long as its keys, with
// None for a null key. With keys on the second of two axes alone, the first entry is None.
PyObject* get_axis_keys(PyObject* o, void*) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    const Item& item = self_of(o)->item;
    if (!item.is(Tag::Array)) return PyList_New(0);
    const Array& a = item.as_array();
    const AxisInfo* info = a.axis_info();
    return list_new(a.rank(), [&](size_t i) {
      const bool keyed = info && i < info->keys.size() && info->keys[i];
      return keyed ? texts_list(&info->keys[i]->keys, info->keys[i]->size()) : Py_NewRef(Py_None);
    });
  });
}

PyObject* get_is_atom(PyObject* o, void*) {
  return entry_trap<PyObject*>(nullptr, [&] { return PyBool_FromLong(!self_of(o)->item.is(Tag::Array)); });
}

PyObject* array_with_axis_names(PyObject* o, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* arg = one_argument(args, nargs, kwnames, "with_axis_names", "names");
    if (!arg) return nullptr;
    auto texts = optional_texts(arg, "names");
    if (!texts) return nullptr;
    std::vector<std::optional<std::string>> entries;
    // A null Text becomes nullopt rather than an empty string, so the check can tell a missing
    // name from an empty one.
    for (const Text& t : *texts) entries.push_back(t ? std::optional<std::string>(t->text) : std::nullopt);
    auto named = with_axis_names_checked(self_of(o)->item, entries);
    if (!named) return raise_text(PyExc_ValueError, named.error());
    return array_object_new(std::move(*named));
  });
}

// Follows array_with_axis_names: convert the argument, check it against the receiver's item, raise
// a refusal with its own text, and wrap the result in a new object.
PyObject* array_with_axis_keys(PyObject* o, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* arg = one_argument(args, nargs, kwnames, "with_axis_keys", "keys");
    if (!arg) return nullptr;
    auto lists = key_lists_from_python(arg, "keys", "key lists");
    if (!lists) return nullptr;
    auto keyed = axis_keys_from_lists(self_of(o)->item, std::move(*lists));
    if (!keyed) return raise_text(PyExc_ValueError, keyed.error());
    return array_object_new(std::move(*keyed));
  });
}

PyObject* array_parts(PyObject* o, PyObject*) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    const Item& item = self_of(o)->item;
    // The record has the value protocol's shape, prototypes included, and so its size.
    if (const char* refusal = value_protocol_refusal(item))
      return raise_text(PyExc_ValueError, error_kind_title(ErrorKind(ErrorCode::Limit)) + ": " + refusal);
    return raw_record_from_item(item);
  });
}

// Hands out a bytearray copy paired with the dtype code, unlike array_getbuffer, which exposes the
// store itself. Changing the copy does not reach the item.
PyObject* array_buffer(PyObject* o, PyObject*) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    const Item& item = self_of(o)->item;
    std::optional<ExportFormat> f;
    Owned bytes;
    if (item.is(Tag::Array)) {
      const Array& a = item.as_array();
      f = export_format(a.store().kind());
      if (!f) Py_RETURN_NONE;
      bytes.reset(PyByteArray_FromStringAndSize(static_cast<const char*>(store_bytes(a.store())),
                                                Py_ssize_t(a.count() * f->size)));
    } else {
      unsigned char one[8];
      f = atom_bytes(item, one);
      if (!f) Py_RETURN_NONE;
      bytes.reset(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(one), Py_ssize_t(f->size)));
    }
    if (!bytes) return nullptr;
    // The O code takes a reference of its own, so the one in bytes is still dropped on the way
    // out.
    return Py_BuildValue("(sO)", f->dtype, bytes.p);
  });
}

PyObject* array_literal(PyObject* o, PyObject*) {
  return entry_trap<PyObject*>(nullptr, [&] { return source_text_object(self_of(o)->item); });
}

// Accepts an atom, or an array of any rank with exactly one element. A 1 by 1 array holding 5
// gives the record of 5; two elements raise ValueError, and a single element that is itself an
// array raises TypeError.
PyObject* array_atom(PyObject* o, PyObject*) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    const Item& item = self_of(o)->item;
    Item element = item;
    if (item.is(Tag::Array)) {
      if (item.as_array().count() != 1) return raise_text(PyExc_ValueError, "conversion requires a singleton array");
      element = item_at(item.as_array().store(), 0);
    }
    if (element.is(Tag::Array)) return raise_text(PyExc_TypeError, "conversion requires an atom");
    return raw_record_from_item(element);
  });
}

PyObject* array_cells(PyObject* o, PyObject*) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    const Item& item = self_of(o)->item;
    // Rank 0 is refused along with atoms, because the cell rank asked for below is one less than
    // the array's. A 3 by 4 array gives 3 cells of 4 elements.
    if (!item.is(Tag::Array) || item.as_array().rank() == 0)
      return raise_text(PyExc_TypeError, "a unit has no major cells");
    auto view = value_frame_count(item, item.as_array().rank() - 1);
    if (!view) return raise_text(PyExc_ValueError, error_kind_title(view.error()));
    return list_new(view->frame_count, [&](size_t p) {
      auto cell = item_in_array_at(*view, p);
      // raise_text yields null, so a failed cell reaches list_new as a null entry with the error
      // already set.
      return cell ? array_object_new(std::move(*cell)) : raise_text(PyExc_ValueError, error_kind_title(cell.error()));
    });
  });
}

// Bad arguments raise, while a failure of the indexing itself comes back inside a result record.
// Empty parts skip the evaluation and give the receiver's own value.
PyObject* array_select(PyObject* o, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_trap<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* arg = one_argument(args, nargs, kwnames, "select", "parts");
    if (!arg) return nullptr;
    Owned seq(sequence_not_text(arg, "parts"));
    if (!seq) return nullptr;
    auto members = array_members(seq.p);
    if (!members) return nullptr;
    std::vector<Item> parts = std::move(*members);
    seq.reset();
    const Item& receiver = self_of(o)->item;
    Item selected = receiver;
    if (!parts.empty()) {
      // Evaluation needs a source position, so the call gets a two-character text of its own to
      // point at.
      const SourceSpan span{source_new("<index>", "[]"), 0, 2};
      // Taken first because parts is moved from in the next call, whose arguments are evaluated in
      // no fixed order.
      const size_t n = parts.size();
      auto left = array_mixed_from_items(Dims{n}, std::move(parts), Item::integer(0));
      if (!left) return raise_text(PyExc_ValueError, error_kind_title(left.error()));
      std::unique_ptr<Session> session = session_new();
      auto r = apply_function_value(*session, builtin_function_value("⌷"), *left, receiver, span);
      if (!r) return result_record_new(nullptr, &r.error());
      selected = std::move(*r);
    }
    // Indexing can yield a function, which has a Python class of its own.
    PyObject* value = selected.is(Tag::Function) ? function_object_new(selected.function_ref())
                                                 : array_object_new(std::move(selected));
    if (!value) return nullptr;
    return result_record_new(value, nullptr);
  });
}

// CPython reads the part before the -- line as the text signature. The parameter names there
// should match those passed to bind_arguments and one_argument.
PyMethodDef array_methods[] = {
    {"numeric", KV_FAST(array_numeric), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "numeric(shape, boolean, data)\n--\n\n"},
    {"with_axis_names", KV_FAST(array_with_axis_names), METH_FASTCALL | METH_KEYWORDS,
     "with_axis_names($self, /, names)\n--\n\n"},
    {"with_axis_keys", KV_FAST(array_with_axis_keys), METH_FASTCALL | METH_KEYWORDS,
     "with_axis_keys($self, /, keys)\n--\n\n"},
    {"select", KV_FAST(array_select), METH_FASTCALL | METH_KEYWORDS, "select($self, /, parts)\n--\n\n"},
    {"parts", array_parts, METH_NOARGS, "parts($self, /)\n--\n\n"},
    {"buffer", array_buffer, METH_NOARGS, "buffer($self, /)\n--\n\n"},
    {"literal", array_literal, METH_NOARGS, "literal($self, /)\n--\n\n"},
    {"atom", array_atom, METH_NOARGS, "atom($self, /)\n--\n\n"},
    {"cells", array_cells, METH_NOARGS, "cells($self, /)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The setters are null, which makes these attributes read-only from Python.
PyGetSetDef array_getset[] = {
    {"shape", get_shape, nullptr, nullptr, nullptr},
    {"axis_names", get_axis_names, nullptr, nullptr, nullptr},
    {"axis_keys", get_axis_keys, nullptr, nullptr, nullptr},
    {"is_atom", get_is_atom, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot array_slots[] = {
    {Py_tp_doc, const_cast<char*>("_Array(raw)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(array_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(array_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(array_repr)},
    {Py_tp_methods, array_methods},
    {Py_tp_getset, array_getset},
    {Py_bf_getbuffer, reinterpret_cast<void*>(array_getbuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(array_releasebuffer)},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, so the objects reaching
// array_dealloc share one size and type. Reusing a spare for any new result depends on that.
PyType_Spec array_spec = {"_core._Array", sizeof(ArrayObject), 0, Py_TPFLAGS_DEFAULT, array_slots};

}  // namespace

PyTypeObject* cached_array_type = nullptr;

PyTypeObject* array_type() { return type_once(cached_array_type, array_spec); }

// Returns a reference into the object without checking its class, so the caller must have done so
// and must keep the object alive while using it.
[[gnu::hot]] const Item& array_object_item(PyObject* o) { return self_of(o)->item; }

// Assigns rather than constructs, so o must already hold a live item.
[[gnu::hot]] void array_object_assign(PyObject* o, Item&& item) { self_of(o)->item = std::move(item); }

[[gnu::hot]] PyObject* array_object_new(Item&& item) {
  PyTypeObject* t = cached_array_type ? cached_array_type : array_type();
  if (!t) return nullptr;
  PyObject* o = nullptr;
  if (spare_array_count) {
    o = spare_array_objects[--spare_array_count];
    _Py_NewReference(o);  // as tp_alloc leaves it, its type already held
  } else if (!(o = t->tp_alloc(t, 0))) {
    return nullptr;
  }
  // Both a spare and fresh memory lack a live item, hence construction. The argument is moved from
  // only here, so a failed allocation leaves it intact.
  new (&self_of(o)->item) Item(std::move(item));
  return o;
}

}  // namespace kavrel::python
