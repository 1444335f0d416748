#include <vector>

#include "array/array.hpp"
#include "array/packed_texts.hpp"
#include "base/utf8.hpp"
#include "operator/cell_loop.hpp"
#include "operator/operators.hpp"

namespace kavrel {

namespace {

// ≢¨ of a nonempty array: each item's count read where it lies, a packed
// list's from its texts' bytes (each distinct text counted once), with no
// call and no item made; a table's text columns are counted so by the
// million. None where the loop is to mix or the store is deferred.
Result<std::optional<Item>> tally_each(Session& s, const Item& right, const SourceSpan& span) {
  const Array& a = right.as_array();
  const Storage& store = a.store();
  const size_t n = a.count();
  if (n == 0 || store.deferred()) return std::nullopt;
  KindResult<CellPairing> paired = pair_frames(nullptr, right);
  if (!paired) return std::unexpected(make_error(span, paired.error(), "frames do not agree"));
  // The counts are written at the width they need, so that a column of
  // millions is one narrow store and no wide one before it.
  auto made_of = [&](Storage counts) -> Result<std::optional<Item>> {
    KindResult<Item> made = array_result_assemble(std::move(counts), array_shape_clone(paired->shape), std::nullopt);
    if (!made) return std::unexpected(make_error(span, made.error(), "invalid result"));
    return std::move(*made);
  };
  if (const PackedTexts* packed = store.packed_texts(); packed && !packed->items_made()) {
    std::vector<Buf<int64_t>> lengths(packed->parts.size());
    int64_t longest = 0;
    for (size_t p = 0; p < packed->parts.size(); ++p) {
      const PackedTexts::Part& part = packed->parts[p];
      int64_t* length = lengths[p].grow(part.ends.size() + 1);
      length[0] = 0;  // row 0: the empty text
      // A part of ASCII alone (no byte continues a character) counts its bytes.
      const bool ascii = utf8_count({part.bytes.data(), part.bytes.size()}) == part.bytes.size();
      for (size_t k = 0; k < part.ends.size(); ++k) {
        length[k + 1] = ascii ? int64_t(part.ends.end(k) - part.ends.start(k)) : int64_t(utf8_count(part.text(k)));
        longest = std::max(longest, length[k + 1]);
        if ((k & (POLL_BLOCK_ELEMENTS - 1)) == 0) TRY(s.control.check_interrupt(span));
      }
    }
    auto rows_as = [&]<class T>(Buf<T> out) -> Result<Buf<T>> {
      T* o = out.grow(n);
      for (size_t p = 0; p < packed->parts.size(); ++p) {
        const Buf<uint32_t>& rows = packed->parts[p].rows;
        const int64_t* length = lengths[p].data();
        for (size_t i = 0; i < rows.size(); ++i) {
          *o++ = T(length[rows[i]]);
          if ((i & (POLL_BLOCK_ELEMENTS - 1)) == 0) TRY(s.control.check_interrupt(span));
        }
      }
      return out;
    };
    if (longest <= UINT8_MAX) return made_of(narrowest_storage_from_u8s(TRY(rows_as(Buf<uint8_t>()))));
    if (longest <= INT32_MAX) return made_of(narrowest_storage_from_i32s(TRY(rows_as(Buf<int32_t>()))));
    return made_of(narrowest_storage_from_i64s(TRY(rows_as(Buf<int64_t>()))));
  }
  if (!store.is_mixed()) {
    Buf<uint8_t> ones;
    std::fill_n(ones.grow(n), n, uint8_t(1));
    return made_of(narrowest_storage_from_u8s(std::move(ones)));
  }
  Buf<int64_t> counts;
  int64_t* out = counts.grow(n);
  const std::span<const Item> items = store.items();
  for (size_t i = 0; i < n; ++i) {
    const std::span<const uint64_t> d = value_dims(items[i]);
    out[i] = int64_t(d.empty() ? 1 : d[0]);
    if ((i & (POLL_BLOCK_ELEMENTS - 1)) == 0) TRY(s.control.check_interrupt(span));
  }
  return made_of(narrowest_storage_from_i64s(std::move(counts)));
}

}  // namespace

Result<Outcome> apply_each(Session& s, const Ref<FunctionValue>& f, const std::optional<Item>& left,
                           const Item& right, const SourceSpan& span, bool mixed) {
  const bool arrays = right.is(Tag::Array) || (left && left->is(Tag::Array));
  // A scalar primitive already pairs items, so f¨ is f itself on whole arguments.
  if (!arrays || is_scalar_primitive(*f, left.has_value())) return apply_function(s, f, left, right, span);
  if (!left && !mixed && tallies_its_argument(*f))
    if (std::optional<Item> counts = TRY(tally_each(s, right, span))) return Outcome(std::move(*counts));
  KindResult<CellPairing> paired = pair_frames(left ? &*left : nullptr, right);
  if (!paired) return std::unexpected(make_error(span, paired.error(), "frames do not agree"));
  const CellPairing& p = *paired;
  const CellSide y(right, p.agreement.right, p.count());
  std::optional<CellSide> x;
  if (left) x.emplace(*left, p.agreement.left, p.count());
  CellResults r = TRY(run_cell_loop(s, f, p.count(), x ? &*x : nullptr, y, span, mixed));
  if (r.no_result) return NoValue{};
  KindResult<Item> made = array_result_assemble(std::move(r.store.storage), array_shape_clone(p.shape),
                                                std::move(r.prototype));
  if (!made) return std::unexpected(make_error(span, made.error(), "invalid result"));
  return Outcome(std::move(*made));
}

}  // namespace kavrel
