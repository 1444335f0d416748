#include <cstring>
#include <new>
#include <utility>

#include "array/assemble.hpp"
#include "number/fixed.hpp"
#include "array/gather.hpp"
#include "array/rebuild.hpp"
#include "base/quick_roads.hpp"
#include "number/convert.hpp"
#include "primitive/catenate.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

namespace {

// A keyed shape vector names the result's axes by its keys.
std::vector<Text> names_from_shape_keys(const Item& s) {
  if (!s.is(Tag::Array)) return {};
  const AxisInfo* info = s.as_array().axis_info();
  if (!info || info->keys.empty() || !info->keys[0]) return {};
  return info->keys[0]->keys;
}

}  // namespace

namespace {

// The last short row a join copied and let go of, held by nobody else, for
// the next short row of its kind and length: a loop that adds a row a step
// makes and frees no block for it. Plain data, so that a read needs no guard
// (each is a call into the loader for this module's thread-locals); the
// owner, made once a thread, lets the row go when the thread ends.
struct SpareRow {
  Array* row = nullptr;  // counted once, by the slot
  bool armed = false;    // the thread's owner is made
};
constinit thread_local SpareRow spare;

// The slot, its address asked of the loader once: the compiler asks again
// for each field it reads otherwise.
[[gnu::always_inline]] inline SpareRow& spare_slot() {
  SpareRow* p = &spare;
  asm("" : "+r"(p));
  return *p;
}

struct SpareRowOwner {
  ~SpareRowOwner() {
    if (Array* row = std::exchange(spare.row, nullptr)) ref_drop(row);
  }
};

[[gnu::noinline, gnu::cold]] void arm_spare_row(SpareRow& slot) {
  thread_local SpareRowOwner owner;
  (void)owner;
  slot.armed = true;
}

[[gnu::noinline]] Item new_short_row(StorageKind kind, size_t n, void*& to) {
  return array_item_to_fill(Shape(Dims{uint64_t(n)}), kind, n, to);
}

// Where n elements of the row go: the spare row's block where it fits, else
// a new block.
Item short_row(StorageKind kind, size_t n, void*& to) {
  SpareRow& slot = spare_slot();
  if (Array* r = slot.row) {
    const Storage& st = r->store();
    if (st.kind() == kind && st.size() == n) {
      slot.row = nullptr;
      to = const_cast<void*>(st.data());
      return Item::array(Ref<Array>::adopt(r));
    }
  }
  return new_short_row(kind, n, to);
}

}  // namespace

void keep_short_row(Item& row) noexcept {
  Array& a = row.as_array();
  const Storage& st = a.store();
  // A block in an arena's run would keep the whole run.
  if (a.rank() != 1 || a.axis_info() || st.is_mixed() || !st.elements_in_block() || a.block_run_at != 0 ||
      !a.held_once())
    return;
  SpareRow& slot = spare_slot();
  if (!slot.armed) [[unlikely]]
    arm_spare_row(slot);
  // The row's count passes to the slot; the item it leaves is none.
  Array* const old = std::exchange(slot.row, &a);
  ::new (static_cast<void*>(&row)) Item();
  if (old) ref_drop(old);
}

// A short vector of copies (3⍴≢⍵, a row of a table) in one block, of the
// kind the general road's store comes to, without that road's shape
// vector, builder and names.
std::optional<Item> reshape_copies(const Item& s, const Item& y) {
  if (!quick_roads_on()) return std::nullopt;
  int64_t n = 0;
  if (s.is(Tag::Integer)) [[likely]] {
    n = s.as_int();
  } else if (s.is(Tag::Float)) {
    // A count written as a number; one not exactly whole is the general road's to judge.
    const double f = s.as_f64();
    if (!(f >= 1 && f <= double(POLL_BLOCK_ELEMENTS)) || f != double(int64_t(f))) return std::nullopt;
    n = int64_t(f);
  } else if (s.is(Tag::Boolean)) {
    n = int64_t(s.as_bool());
  }
  if (n <= 0 || uint64_t(n) > POLL_BLOCK_ELEMENTS) return std::nullopt;
  // The kind of the store the general road's builder comes to for y: for an
  // integer, the narrowest that holds it.
  StorageKind kind;
  int64_t v = 0;
  switch (y.tag()) {
    case Tag::Boolean: kind = StorageKind::Boolean, v = y.as_bool(); break;
    case Tag::Integer:
      v = y.as_int();
      kind = v >= 0 && v <= UINT8_MAX          ? StorageKind::U8
             : v >= INT16_MIN && v <= INT16_MAX ? StorageKind::I16
             : v >= INT32_MIN && v <= INT32_MAX ? StorageKind::I32
                                                : StorageKind::I64;
      break;
    case Tag::Float: kind = StorageKind::Float; break;
    case Tag::Complex: kind = StorageKind::Complex; break;
    case Tag::Char: kind = StorageKind::Character; break;
    default: return std::nullopt;
  }
  void* to = nullptr;
  Item laid = short_row(kind, size_t(n), to);
  switch (kind) {
    case StorageKind::Boolean:
    case StorageKind::U8: std::memset(to, int(uint8_t(v)), size_t(n)); break;
    case StorageKind::I16: std::fill_n(static_cast<int16_t*>(to), n, int16_t(v)); break;
    case StorageKind::I32: std::fill_n(static_cast<int32_t*>(to), n, int32_t(v)); break;
    case StorageKind::I64: std::fill_n(static_cast<int64_t*>(to), n, v); break;
    case StorageKind::Float: std::fill_n(static_cast<double*>(to), n, y.as_f64()); break;
    case StorageKind::Complex: std::fill_n(static_cast<Complex*>(to), n, y.as_complex()); break;
    case StorageKind::Character: std::fill_n(static_cast<char32_t*>(to), n, y.as_char()); break;
    case StorageKind::I64Sentinel:
    case StorageKind::Mixed: internal_fault("a short row of another kind");
  }
  return laid;
}

PrimitiveResult primitive_reshape(const std::optional<Item>& left, const Item& y, const CallContext& ctx) {
  KV_CHECK(left.has_value(), "reshape without a shape");
  const Item& s = *left;
  if (std::optional<Item> laid = reshape_copies(s, y)) {
    // The general road's one look.
    TRY(call_poll(ctx));
    return std::move(*laid);
  }
  if (value_rank(s) > 1) return call_error(ctx, ErrorCode::Rank, "shape must be a unit or vector");
  // The view refuses characters whatever their count, an empty text too.
  KindResult<Buf<uint64_t>> given = view_to_count_vector(value_typed_view(s));
  if (!given) return call_error(ctx, given.error(), "invalid dimension");
  Dims dims(given->begin(), given->end());
  KindResult<uint64_t> count = element_count_checked(dims);
  if (!count) return call_error(ctx, ErrorCode::Limit, "shape exceeds array limits");
  std::vector<Text> names = names_from_shape_keys(s);

  if (y.is(Tag::Array)) {
    const Array& a = y.as_array();
    if (a.dims() == dims) {
      KindResult<Item> r = value_with_names_and_keys(y, std::move(names));
      if (!r) return call_error(ctx, r.error(), "invalid axis names");
      return std::move(*r);
    }
  }
  KindResult<Item> laid;
  if (y.is(Tag::Array) && y.as_array().count() == *count) {
    // The same items in new dimensions share y's store.
    laid = value_reshaped(y, std::move(dims));
  } else {
    GrowingStorage b = growing_storage_fresh(size_t(*count), false);
    const uint64_t period = value_count(y);
    const Item fill = period > 0 ? Item() : fill_item(y);
    for (uint64_t done = 0; done < *count; done += POLL_BLOCK_ELEMENTS) {
      TRY(call_poll(ctx));
      const uint64_t k = std::min(POLL_BLOCK_ELEMENTS, *count - done);
      if (period > 0)
        storage_append_cyclic(b, y, k, done % period);
      else
        storage_push_copies(b, fill, k);
    }
    laid = array_with_prototype_of(std::move(b), Shape(std::move(dims)), y);
  }
  if (laid) laid = value_with_names_and_keys(std::move(*laid), std::move(names));
  if (!laid) return call_error(ctx, laid.error(), "invalid reshape");
  return std::move(*laid);
}

}  // namespace kavrel
