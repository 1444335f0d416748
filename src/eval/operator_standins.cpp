#include "eval/operator_standins.hpp"

#include "array/array.hpp"
#include "eval/apply.hpp"

namespace kavrel {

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
