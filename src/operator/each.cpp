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
  Buf<int64_t> counts;
  int64_t* out = counts.grow(n);
  if (const PackedTexts* packed = store.packed_texts(); packed && !packed->items_made()) {
    Buf<int64_t> lengths;
    for (const PackedTexts::Part& part : packed->parts) {
      lengths.clear();
      int64_t* length = lengths.grow(part.ends.size() + 1);
      length[0] = 0;  // row 0: the empty text
      for (size_t k = 0; k < part.ends.size(); ++k) {
        length[k + 1] = int64_t(utf8_count(part.text(k)));
        if ((k & (POLL_BLOCK_ELEMENTS - 1)) == 0) TRY(s.control.check_interrupt(span));
      }
      for (size_t i = 0; i < part.rows.size(); ++i) {
        *out++ = length[part.rows[i]];
        if ((i & (POLL_BLOCK_ELEMENTS - 1)) == 0) TRY(s.control.check_interrupt(span));
      }
    }
  } else if (store.is_mixed()) {
    const std::span<const Item> items = store.items();
    for (size_t i = 0; i < n; ++i) {
      const std::span<const uint64_t> d = value_dims(items[i]);
      out[i] = int64_t(d.empty() ? 1 : d[0]);
      if ((i & (POLL_BLOCK_ELEMENTS - 1)) == 0) TRY(s.control.check_interrupt(span));
    }
  } else {
    std::fill_n(out, n, int64_t(1));
  }
  KindResult<Item> made = array_result_assemble(narrowest_storage_from_i64s(std::move(counts)),
                                                array_shape_clone(paired->shape), std::nullopt);
  if (!made) return std::unexpected(make_error(span, made.error(), "invalid result"));
  return std::move(*made);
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
