/*
 * Applies a function repeatedly: by one count or an array of them, until a predicate holds, or
 * keeping each state on the way. The right operand chooses the form. An array of counts is
 * flattened, sorted and stripped of duplicates, so that one run of steps passes through the wanted
 * states; a table keeps these, and the result is built by looking up each count in its original
 * place. Infinite counts step until a result matches the state before it, and negative counts step
 * with the inverse.
 */
#include <algorithm>
#include <unordered_map>

#include "array/elements.hpp"
#include "array/rebuild.hpp"
#include "eval/apply_function.hpp"
#include "eval/derive.hpp"
#include "number/convert.hpp"
#include "operator/operators.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

constexpr const char* PREDICATE = "power predicate must return a Boolean singleton";

// Non-negative counts before negative ones, each sign by magnitude; the
// largest magnitude stands for infinity.
struct PowerCount {
  bool negative = false;
  uint64_t steps = 0;
  bool infinite() const noexcept { return steps == UINT64_MAX; }
  friend bool operator==(PowerCount, PowerCount) = default;
  // The counts ¯1 ∞ 3 0 sort as 0 3 ∞ ¯1. Infinity comes last within its sign, so no finite count
  // of that sign has to continue from a fixed point.
  friend bool operator<(PowerCount a, PowerCount b) {
    return a.negative != b.negative ? b.negative : a.steps < b.steps;
  }
};

struct PowerCountHash {
  size_t operator()(PowerCount c) const noexcept { return std::hash<uint64_t>()(c.steps) ^ size_t(c.negative); }
};

Result<PowerCount> power_count(const Item& given, const SourceSpan& span) {
  // A rank-0 array is opened one level; if what it holds is not a number, the count is a DOMAIN
  // error.
  const Item item = given.is(Tag::Array) && value_rank(given) == 0 ? value_ravel_item(given, 0) : given;
  if (!item.is_number()) return fail(span, ErrorCode::Domain, "power counts must be numeric");
  const CountOrInfinity c = count_or_infinity(item);
  if (c.cls == 2) return fail(span, ErrorCode::Domain, "power counts must be integral or infinite");
  return PowerCount{c.cls == 1, c.magnitude};
}

// Every simple count of the value, nested arrays entered, in ravel order.
Result<void> power_counts_each(const Item& counts, const SourceSpan& span, std::vector<PowerCount>& out) {
  if (!counts.is(Tag::Array)) {
    out.push_back(TRY(power_count(counts, span)));
    return {};
  }
  const size_t n = value_count(counts);
  for (size_t i = 0; i < n; ++i) {
    const Item e = value_ravel_item(counts, i);
    // Rank-0 items go to power_count, just as elements_power_results treats them. The two walks
    // must agree, or a count met while assembling would be absent from the table.
    if (e.is(Tag::Array) && value_rank(e) > 0) TRY(power_counts_each(e, span, out));
    else out.push_back(TRY(power_count(e, span)));
  }
  return {};
}

// f applied `times` times, each result a value. Each step gives the state
// up to the next: a dfn that grows it holds it once.
Result<Item> repeat(Session& s, const Ref<FunctionValue>& f, const std::optional<Item>& left, Item state,
                    uint64_t times, const SourceSpan& span) {
  // Zero times returns the state as it came, without a call. The same left argument serves each
  // step.
  for (uint64_t i = 0; i < times; ++i) state = TRY(expect_value(TRY(apply_function_giving(s, f, left, state, span)), span));
  return state;
}

// y ← f applied to the state (with the bound left argument, if any), then
// whether y g state holds: a single Boolean, else `invalid` with its kind.
struct PowerStep {
  Item value;
  bool done = false;
};
Result<PowerStep> tested_step(Session& s, const Ref<FunctionValue>& f, const Ref<FunctionValue>& g,
                              const std::optional<Item>& left, const Item& state, const SourceSpan& span,
                              const char* invalid) {
  // The old state is only lent to f, since the test still needs it: g takes the new state on the
  // left and the old one on the right.
  Item next = TRY(apply_function_value(s, f, left, state, span));
  Item test = TRY(apply_function_value(s, g, next, state, span));
  KindResult<bool> b = value_single_boolean(test);
  if (!b) return fail(span, b.error(), invalid);
  return PowerStep{std::move(next), *b};
}

// Only a match or an error ends the loop. Halving with floor from 5 gives 2, 1, 0, 0 and stops at
// the second 0, so f runs once more than it takes to reach the fixed point.
Result<Item> fixed_point(Session& s, const Ref<FunctionValue>& f, const Ref<FunctionValue>& match,
                         const std::optional<Item>& left, Item state, const SourceSpan& span) {
  for (;;) {
    PowerStep step = TRY(tested_step(s, f, match, left, state, span, "invalid match"));
    state = std::move(step.value);
    if (step.done) return state;
  }
}

// One pass of the until form: new state, and whether `new g old` holds.
Result<PowerStep> until_step(Session& s, const Ref<FunctionValue>& f, const Ref<FunctionValue>& g,
                             const std::optional<Item>& left, const Item& state, const SourceSpan& span) {
  return tested_step(s, f, g, left, state, span, PREDICATE);
}

using StateTable = std::unordered_map<PowerCount, Item, PowerCountHash>;

Result<Item> assemble_power_results(const Item& counts, const StateTable& table, const Item& y,
                                    const SourceSpan& span) {
  std::vector<Item> cells = TRY(elements_power_results(
      counts, span, power_count,
      [&](PowerCount c) -> const Item* {
        auto it = table.find(c);
        return it == table.end() ? nullptr : &it->second;
      },
      [&](const Item& nested) -> Result<Item> {
        // A nested array of counts is assembled by recursion from the same table and becomes a
        // single item of the outer result, keeping the nesting of the counts.
        const Item inner = TRY(assemble_power_results(nested, table, y, span));
        KindResult<Item> cell = item_to_rank0_array(inner);
        if (!cell) return fail(span, cell.error(), "power result is too large");
        return std::move(*cell);
      }));
  // Y supplies the prototype, which is there even when the counts are empty and no state was
  // computed.
  KindResult<Item> prototype = item_to_rank0_array(y);
  if (!prototype) return fail(span, prototype.error(), "power result is too large");
  KindResult<Item> made = array_mix_cells(array_shape_clone(counts.as_array().shape), cells, *prototype, false);
  if (!made) return fail(span, made.error(), "power result is too large");
  return std::move(*made);
}

Result<Outcome> power_counts(Session& s, const Ref<FunctionValue>& f, const Ref<FunctionValue>& match,
                             const Item& counts, const std::optional<Item>& left, const Item& y,
                             const SourceSpan& span) {
  std::vector<PowerCount> list;
  TRY(power_counts_each(counts, span, list));
  // Sorting also brings equal counts together, which std::unique needs. Counts 5 2 5 ¯1 become 2 5
  // ¯1: f runs twice, then three times more, then the inverse runs once from Y.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  StateTable table;
  Item state = y;
  uint64_t done = 0;
  Ref<FunctionValue> fn = f;
  bool inverted = false;
  for (PowerCount c : list) {
    // The inverse is sought only when a negative count is reached, so a function that has none
    // still works with nonnegative counts.
    if (c.negative && !inverted) {
      // The negative counts start again from Y, with the inverse.
      inverted = true;
      state = y;
      done = 0;
      fn = TRY(inverse_function(f, span));
    }
    if (c.infinite()) state = TRY(fixed_point(s, fn, match, left, std::move(state), span));
    else state = TRY(repeat(s, fn, left, std::move(state), c.steps - done, span));
    table.emplace(c, state);
    done = c.steps;
  }
  return Outcome(TRY(assemble_power_results(counts, table, y, span)));
}

Result<Outcome> power_history(Session& s, const Ref<FunctionValue>& f, const Ref<FunctionValue>& g,
                              const std::optional<Item>& left, const Item& y, const SourceSpan& span) {
  // The history opens with Y itself and closes with the state that satisfied the predicate, so
  // three steps give four items.
  std::vector<Item> states{y};
  for (;;) {
    PowerStep step = TRY(until_step(s, f, g, left, states.back(), span));
    // Checked before the push, so the list never grows beyond MAX_ITEMS.
    if (states.size() > MAX_ITEMS - 1) return fail(span, ErrorCode::Limit, "history is too long");
    states.push_back(std::move(step.value));
    if (step.done) break;
  }
  std::vector<Item> cells;
  cells.reserve(states.size());
  for (const Item& st : states) {
    // Each state becomes a rank-0 cell, so the result is a vector with one item per state whatever
    // the states' shapes.
    KindResult<Item> c = item_to_rank0_array(st);
    if (!c) return fail(span, c.error(), "history result is too large");
    cells.push_back(std::move(*c));
  }
  KindResult<Item> prototype = item_to_rank0_array(y);
  if (!prototype) return fail(span, prototype.error(), "history result is too large");
  KindResult<Item> made = array_mix_cells(Shape(Dims{uint64_t(cells.size())}), cells, *prototype, false);
  if (!made) return fail(span, made.error(), "history result is too large");
  return Outcome(std::move(*made));
}

}  // namespace

Result<Outcome> apply_power(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                            const SourceSpan& span) {
  KV_CHECK(fn.left.is_function(), "power without a function operand");
  const Ref<FunctionValue> f = Ref<FunctionValue>::share(&fn.left.as_function());
  const Ref<FunctionValue> match = FunctionValue::make_primitive(prim::match);
  const Operand& r = fn.right;
  // A one-item vector holding a function asks for the history; the bare function, handled below,
  // gives only the last state. A one-item vector of anything else is an array of counts.
  if (r.is_item() && r.as_item().is(Tag::Array) && value_rank(r.as_item()) == 1 && value_count(r.as_item()) == 1) {
    const Item only = value_ravel_item(r.as_item(), 0);
    if (only.is(Tag::Function))
      return power_history(s, f, Ref<FunctionValue>::share(&only.as_function()), left, right, span);
  }
  if (r.is_function()) {
    const Ref<FunctionValue> g = Ref<FunctionValue>::share(&r.as_function());
    Item state = right;
    for (;;) {
      // The predicate compares two successive states, so f runs at least once.
      PowerStep step = TRY(until_step(s, f, g, left, state, span));
      state = std::move(step.value);
      if (step.done) return Outcome(std::move(state));
    }
  }
  const Item& counts = r.as_item();
  if (counts.is(Tag::Array)) return power_counts(s, f, match, counts, left, right, span);
  const PowerCount c = TRY(power_count(counts, span));
  Ref<FunctionValue> g = f;
  if (c.negative) g = TRY(inverse_function(f, span));
  if (c.infinite()) return Outcome(TRY(fixed_point(s, g, match, left, right, span)));
  // Y comes back without a call to f, and c.steps - 1 below cannot wrap.
  if (c.steps == 0) return Outcome(right);
  Item state = TRY(repeat(s, g, left, right, c.steps - 1, span));
  // The last application stands apart from repeat so that its outcome is returned as it is. With a
  // count of 3, repeat makes two calls that must each give a value, and the third may give none.
  return apply_function_giving(s, g, left, state, span);
}

}  // namespace kavrel
