#include "eval/form.hpp"

namespace kavrel::form {

bool names_dyadic_operator(Session& s, const SyntaxNode& name) {
  const NameLookup named = lookup_name(s, name.text);
  const auto* op = named.binding ? std::get_if<Ref<OperatorValue>>(named.binding) : nullptr;
  return op && !is_monadic_operator(**op);
}

namespace {

// A literal's item, or the array a name holds, where it stands; null where
// the name holds no array.
[[gnu::always_inline]] inline const Item* leaf_item(Session& s, const QuickNode& q) {
  if (q.kind == QuickNode::Literal) return &q.node->literal;
  const Outcome* found = read_name(s, q.node->text, q.key);
  return found && class_of(*found) == Cls::Array ? std::get_if<Item>(found) : nullptr;
}

const Item* quick_item(Session& s, const QuickNode* nodes, int16_t at, Item& room);


// A path's pick: the item under the key of the record the value holds, as
// the pick gives it; null where the value is no record with that key, or
// the item is a function, which the form's road sees to.
[[gnu::noinline]] const Item* key_of(Session& s, const QuickNode* nodes, const QuickNode& q, Item& room) {
  Item record_room;
  const Item* record = quick_item(s, nodes, q.right, record_room);
  if (!record || !record->is(Tag::Array)) return nullptr;
  const Array& a = record->as_array();
  const AxisInfo* info = a.axis_info();
  if (a.rank() != 1 || !info || info->keys.empty() || !info->keys[0]) return nullptr;
  const AxisKeys& keys = *info->keys[0];
  // Records of one loop share their keys' order. The hint holds where the
  // keys are unique, every position keyed: the index has as many as the list.
  size_t at = q.field_at.at.load(std::memory_order_relaxed);
  const bool hinted = at < keys.size() && keys.index.size() == keys.size() && keys.keys[at] &&
                      same_name(q.field, keys.keys[at]->text);
  if (!hinted) {
    const std::optional<uint64_t> found = keys.find(q.field);
    if (!found) return nullptr;
    at = size_t(*found);
    if (at <= UINT8_MAX) q.field_at.at.store(uint8_t(at), std::memory_order_relaxed);
  }
  Item field = value_ravel_item(*record, at);
  if (field.is(Tag::Function) || field.is(Tag::Operator)) return nullptr;
  room = std::move(field);
  return &room;
}

// The ≢ of a value, as the primitive gives it.
[[gnu::noinline]] const Item* tally_of(Session& s, const QuickNode* nodes, const QuickNode& q, Item& room) {
  const QuickNode& of = nodes[q.right];
  Item y_room;
  const Item* y = of.kind <= QuickNode::Name ? leaf_item(s, of) : quick_item(s, nodes, q.right, y_room);
  if (!y) return nullptr;
  room = tally_item(*y);
  return &room;
}

// A number function on values that are not all literals or names.
[[gnu::noinline]] const Item* number_of_values(Session& s, const QuickNode* nodes, const QuickNode& q, Item& room) {
  Item y_room, x_room;
  const Item* y = quick_item(s, nodes, q.right, y_room);
  if (!y) return nullptr;
  const Item* x = nullptr;
  if (q.left >= 0) {
    const QuickNode& left = nodes[q.left];
    x = left.kind <= QuickNode::Name ? leaf_item(s, left) : quick_item(s, nodes, q.left, x_room);
    if (!x) return nullptr;
  }
  return quick_number(q.number, x, *y, room) ? &room : nullptr;
}

// The value of a quick node where it stands (a literal, or the array a name
// holds) or made in `room`; null where a name is not of the class the form
// expects or a number function declines. It reads and computes, and
// changes nothing.
const Item* quick_item(Session& s, const QuickNode* nodes, int16_t at, Item& room) {
  const QuickNode& q = nodes[at];
  switch (q.kind) {
    case QuickNode::Literal:
    case QuickNode::Name: return leaf_item(s, q);
    case QuickNode::Number: {
      if (!q.leaves) return number_of_values(s, nodes, q, room);
      const Item* y = leaf_item(s, nodes[q.right]);
      if (!y) return nullptr;
      const Item* x = nullptr;
      if (q.left >= 0 && !(x = leaf_item(s, nodes[q.left]))) return nullptr;
      return quick_number(q.number, x, *y, room) ? &room : nullptr;
    }
    case QuickNode::Check: {
      const Outcome* found = read_name(s, q.node->text, q.key);
      if (!found || class_of(*found) != q.cls || (q.path_name && names_dyadic_operator(s, *q.path_name))) return nullptr;
      return quick_item(s, nodes, q.right, room);
    }
    case QuickNode::Key: return key_of(s, nodes, q, room);
    case QuickNode::Tally: return tally_of(s, nodes, q, room);
  }
  return nullptr;
}

// Looks in a row, each run at its span, as check_interrupts would make them
// run after run: the countdown read once and written once, and a real look
// made only where one falls among them.
class LookRow {
 public:
  explicit LookRow(Session& s) noexcept : s_(s), left_(s.control.countdown.load(std::memory_order_relaxed)) {}
  [[gnu::always_inline]] bool take(const SourceSpan& span, uint32_t count, std::unique_ptr<EvalError>& failed) {
    if (left_ >= count) [[likely]] {
      left_ -= count;
      return true;
    }
    return take_real(span, count, failed);
  }
  void done() noexcept { s_.control.countdown.store(left_, std::memory_order_relaxed); }

 private:
  // The run where a real look falls among its looks.
  [[gnu::noinline]] bool take_real(const SourceSpan& span, uint32_t count, std::unique_ptr<EvalError>& failed) {
    while (left_ < count) {
      count -= left_ + 1;
      auto looked = s_.control.check_interrupt_slow(span);
      if (!looked) {
        failed = std::make_unique<EvalError>(std::move(looked.error()));
        return false;
      }
      left_ = s_.control.countdown.load(std::memory_order_relaxed);
    }
    left_ -= count;
    return true;
  }

  Session& s_;
  uint32_t left_;
};

// A quick level's looks where the countdown holds too few to take them at
// once: entered below the look `entered` (none when null). False, with the
// error in `failed`, where one reports one.
[[gnu::noinline]] bool looks_one_by_one(Session& s, const StatementPlan& P, const PlanLevel& L,
                                        const SourceSpan* entered, std::unique_ptr<EvalError>& failed) {
  LookRow row(s);
  if (entered && !row.take(*entered, 1, failed)) return false;
  const LookRun* r = P.look_runs.data() + L.looks_at;
  for (const LookRun* e = r + L.looks_n; r != e; ++r)
    if (!row.take(*r->span, r->count, failed)) return false;
  row.done();
  return true;
}

}  // namespace

// The value a quick level's road gives, entered below the look `entered`
// (none when null) and one depth level down, or at its start: worked out
// first, its looks taken after, at once while none of them is due to be a
// real one. Road, with nothing taken, where a read or a number function
// declines; Failed, with the error in `failed`, where a look reports one.
// `out` holds the value, or anything after another answer.
Quick take_quick(Session& s, const StatementPlan& P, const PlanLevel& L, const SourceSpan* entered, Item& out,
                 std::unique_ptr<EvalError>& failed, Item* movable) {
  const uint32_t outer = entered ? 1 : 0;
  if (s.depth.depth + outer + L.quick_need >= EVAL_DEPTH_LIMIT) return Quick::Road;
  const Item* v = quick_item(s, P.quick.data(), L.quick_node, out);
  if (!v) return Quick::Road;
  if (!take_looks(s, outer + L.quick_looks) && !looks_one_by_one(s, P, L, entered, failed)) [[unlikely]]
    return Quick::Failed;
  // A binding let go that holds the value gives it up; the value is no
  // other binding's, so the rest may go before it is copied.
  if (L.quick_takes && (s.hand_on_frame || s.hand_on_target) && let_takes_go(s, P, L, v, out)) [[unlikely]]
    return Quick::Value;
  if (v == movable)
    out = std::move(*movable);
  else if (v != &out)
    out = *v;
  return Quick::Value;
}

}  // namespace kavrel::form
