#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/rebuild.hpp"
#include "eval/apply_function.hpp"
#include "operator/operators.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

Result<Outcome> apply_stencil(Session& s, const Ref<FunctionValue>& f, const Item& spec, const Item& y,
                              const SourceSpan& span) {
  const CallContext ctx{s, span};
  const size_t r = value_rank(y);
  const ParsedWindows parsed = TRY(parse_window_spec(spec, r, ctx));
  const size_t k = parsed.sizes.size();
  if (k == 0) return fail(span, ErrorCode::Domain, "stencil needs at least one axis");
  std::vector<int64_t> moves = parsed.movements.value_or(std::vector<int64_t>(k, 1));
  for (size_t i = 0; i < k; ++i)
    if (parsed.sizes[i] < 1 || moves[i] < 1)
      return fail(span, ErrorCode::Domain, "stencil sizes and movements must be positive");
  const auto dims = value_dims(y);
  Dims cell, frame;
  for (size_t i = 0; i < k; ++i) {
    const uint64_t size = uint64_t(parsed.sizes[i]), n = dims[i], m = uint64_t(moves[i]);
    if (size / 2 >= n) return fail(span, ErrorCode::Domain, "padded window is too large for the argument");
    const uint64_t even = size % 2 == 0 ? 1 : 0;
    frame.push_back((n - even + m - 1) / m);
    cell.push_back(size);
  }
  cell.insert(cell.end(), dims.begin() + ptrdiff_t(k), dims.end());
  if (!element_count_checked(cell)) return fail(span, ErrorCode::Limit, "stencil window is too large");
  KindResult<uint64_t> windows = element_count_checked(frame);
  if (!windows) return fail(span, windows.error(), "stencil result is too large");
  // The padded, centred windows of ↕, one cell per window.
  Buf<int64_t> negated(2 * k);
  int64_t* out = negated.grow(parsed.movements ? 2 * k : k);
  for (size_t i = 0; i < k; ++i) {
    out[i] = -parsed.sizes[i];
    if (parsed.movements) out[k + i] = moves[i];
  }
  const Dims spec_dims = parsed.movements ? Dims{2, uint64_t(k)} : Dims{uint64_t(k)};
  const Item padded_spec = TRY(call_result(array_from_i64s(spec_dims, std::move(negated)), ctx, "invalid stencil window"));
  const Item all = TRY(primitive_windows(padded_spec, y, ctx));
  KindResult<CellView> view = value_frame_count(all, r);
  if (!view) return fail(span, view.error(), "invalid stencil window");
  std::vector<Item> results;
  results.reserve(size_t(*windows));
  std::vector<uint64_t> at(k, 0);
  for (uint64_t w = 0; w < *windows; ++w) {
    Buf<double> pad(k);
    double* p = pad.grow(k);
    for (size_t i = 0; i < k; ++i) {
      const int64_t size = parsed.sizes[i];
      const int64_t start = int64_t(at[i]) * moves[i] - (size - 1) / 2;
      p[i] = start < 0 ? double(-start) : double(std::min<int64_t>(0, int64_t(dims[i]) - (start + size)));
    }
    std::optional<Item> left = array_from_f64s(Dims{uint64_t(k)}, std::move(pad));
    KV_CHECK(left.has_value(), "a padding vector within the limits");
    KindResult<Item> window = item_in_array_at(*view, w);
    if (!window) return fail(span, window.error(), "invalid stencil window");
    results.push_back(TRY(apply_function_value(s, f, *left, *window, span)));
    for (size_t i = k; i-- > 0;) {
      if (++at[i] < frame[i]) break;
      at[i] = 0;
    }
  }
  KindResult<Item> made =
      array_mix_cells(shape_axes_range(all.as_array().shape, 0, k), results, Item::real(0), false);
  if (!made) return fail(span, made.error(), "invalid stencil result");
  return Outcome(std::move(*made));
}

}  // namespace kavrel
