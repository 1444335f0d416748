#include "eval/operator_standins.hpp"

#include <algorithm>

#include "array/array.hpp"
#include "eval/apply.hpp"

namespace kavrel {

std::optional<Result<Outcome>> apply_each_standin(Session& s, const Ref<FunctionValue>& f,
                                                  const std::optional<Item>& left, const Item& right,
                                                  const SourceSpan& span) {
  const bool l_array = left && left->is(Tag::Array), r_array = right.is(Tag::Array);
  const Item* shaped = r_array ? &right : l_array ? &*left : nullptr;
  if (!shaped) return std::nullopt;
  const auto dims = value_dims(*shaped);
  if (l_array && r_array && !std::ranges::equal(value_dims(*left), value_dims(right))) return std::nullopt;
  const size_t n = value_count(*shaped);
  if (n == 0) return std::nullopt;
  std::vector<Item> items;
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Item y = r_array ? value_ravel_item(right, i) : right;
    std::optional<Item> x;
    if (left) x = l_array ? value_ravel_item(*left, i) : *left;
    auto v = apply_function_value(s, f, x, y, span);
    if (!v) return Result<Outcome>(std::unexpected(std::move(v.error())));
    items.push_back(std::move(*v));
  }
  auto made = array_from_items(Dims(dims.begin(), dims.end()), std::move(items));
  if (!made) return std::nullopt;
  return Result<Outcome>(Outcome(std::move(*made)));
}

std::optional<Result<Outcome>> apply_fold_scan_standin(Session& s, const Ref<FunctionValue>& f, bool scan, bool,
                                                       const std::optional<Item>& left, const Item& right,
                                                       const SourceSpan& span) {
  if (scan || left || !right.is(Tag::Array) || value_rank(right) != 1 || value_count(right) == 0) return std::nullopt;
  const size_t n = value_count(right);
  Item acc = value_ravel_item(right, n - 1);
  if (acc.is(Tag::Array)) return std::nullopt;
  for (size_t i = n - 1; i-- > 0;) {
    auto v = apply_function_value(s, f, value_ravel_item(right, i), acc, span);
    if (!v) return Result<Outcome>(std::unexpected(std::move(v.error())));
    if (v->is(Tag::Array)) return std::nullopt;
    acc = std::move(*v);
  }
  return Result<Outcome>(Outcome(std::move(acc)));
}

}  // namespace kavrel
