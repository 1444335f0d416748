#include "keyed/colon.hpp"

#include "keyed/keyed.hpp"

namespace kavrel {

namespace {

PrimitiveResult worded(KindResult<Item> r, const CallContext& ctx) {
  if (!r) return std::unexpected(make_error(ctx.span, r.error(), "invalid axis keys"));
  return std::move(*r);
}

// Without a left argument the listed axes lose their keys, else the left
// argument keys them.
KindResult<Item> keyed_with_axes(const std::optional<Item>& left, const Item& right, std::span<const size_t> axes) {
  std::vector<size_t> on(axes.begin(), axes.end());
  if (!left) return primitive_unkey(right, std::move(on));
  return primitive_key(*left, right, std::move(on));
}

}  // namespace

PrimitiveResult primitive_colon(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  // Monadic `:` is the dispatch's own unkey; only K:Y comes here.
  KV_CHECK(left.has_value(), "keyed without a left argument");
  return worded(primitive_key(*left, right, std::nullopt), ctx);
}

PrimitiveResult primitive_colon_axes(const std::optional<Item>& left, const Item& right,
                                     std::span<const size_t> axes, const CallContext& ctx) {
  return worded(keyed_with_axes(left, right, axes), ctx);
}

}  // namespace kavrel
