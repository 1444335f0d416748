#include "eval/binding.hpp"

#include <fmt/format.h>

#include "array/array.hpp"

namespace kavrel {

namespace {

constexpr const char* ALPHA_ABSENT =
    "⍺ is absent in a call with one argument: it can only be an argument, or get a default from ⍺←";

std::unexpected<EvalError> fail(const SourceSpan& span, ErrorKind kind, std::string_view msg) {
  return std::unexpected(make_error(span, kind, msg));
}

constexpr uint8_t STRENGTH[] = {5, 6, 4, 3, 4, 4, 0, 2, 1, 0, 0, 0};

// Rows: left category (array .. absent ⍺); columns: right category.
constexpr Action RULES[7][7] = {
    {Action::Strand, Action::BindLeft, Action::Derive, Action::Invalid, Action::Train, Action::Train, Action::DropRight},
    {Action::Apply, Action::Train, Action::Derive, Action::Invalid, Action::Train, Action::Train, Action::Apply},
    {Action::Wait, Action::Wait, Action::Wait, Action::Wait, Action::Wait, Action::Wait, Action::AlphaMisuse},
    {Action::TakeRight, Action::TakeRight, Action::Invalid, Action::Invalid, Action::Invalid, Action::TakeRight,
     Action::AlphaMisuse},
    {Action::Apply, Action::Train, Action::Invalid, Action::Invalid, Action::Train, Action::Train, Action::Apply},
    {Action::Apply, Action::Train, Action::Derive, Action::Invalid, Action::Train, Action::Train, Action::Apply},
    {Action::DropLeft, Action::DropLeft, Action::AlphaMisuse, Action::AlphaMisuse, Action::DropLeft, Action::DropLeft,
     Action::AlphaMisuse},
};

Operand operand_of(TrainPart p) {
  return p.fn ? Operand::function(std::move(p.fn)) : Operand::item(std::move(p.item));
}

OperatorIdentity builtin(OperatorKind k) {
  OperatorIdentity id;
  id.kind = k;
  return id;
}

// The derived node of a dyadic operator with both operands. Its checks are the
// deriving module's; binding only builds the node.
Ref<FunctionValue> derive_dyadic(OperatorKind k, TrainPart left, TrainPart right) {
  return FunctionValue::make_derived_dyadic(builtin(k), operand_of(std::move(left)), operand_of(std::move(right)));
}

Ref<FunctionValue> atop(Ref<FunctionValue> f, Ref<FunctionValue> g) {
  return derive_dyadic(OperatorKind::Atop, TrainPart{std::move(f), {}}, TrainPart{std::move(g), {}});
}

Ref<FunctionValue> bind_left(Item a, Ref<FunctionValue> g) {
  return derive_dyadic(OperatorKind::Before, TrainPart{nullptr, std::move(a)}, TrainPart{std::move(g), {}});
}

// Trains fold from the right: f g h is a fork, f g an atop, A g a bind.
Ref<FunctionValue> fold_train(TrainParts parts) {
  KV_CHECK(!parts.empty() && parts.back().fn, "a train ends in a function");
  size_t i = parts.size() - 1;
  Ref<FunctionValue> cur = std::move(parts[i].fn);
  while (i > 0) {
    TrainPart& g = parts[i - 1];
    if (i >= 2 && g.fn && parts[i - 2].fn) {
      cur = FunctionValue::make_fork(std::move(parts[i - 2].fn), std::move(g.fn), std::move(cur));
      i -= 2;
    } else if (i >= 2 && g.fn) {
      cur = atop(bind_left(std::move(parts[i - 2].item), std::move(g.fn)), std::move(cur));
      i -= 2;
    } else if (g.fn) {
      cur = atop(std::move(g.fn), std::move(cur));
      i -= 1;
    } else {
      cur = bind_left(std::move(g.item), std::move(cur));
      i -= 1;
    }
  }
  return cur;
}

Result<TrainParts> entry_train_operands(RunEntry e) {
  if (auto* t = std::get_if<TrainParts>(&e.kind)) return std::move(*t);
  if (auto* b = std::get_if<BoundFn>(&e.kind)) {
    TrainParts out;
    out.push_back(TrainPart{nullptr, std::move(b->left)});
    out.push_back(TrainPart{std::move(b->fn), {}});
    return out;
  }
  if (entry_category(e) == Category::Array) {
    Outcome o = TRY(finish_entry(std::move(e)));
    return TrainParts{TrainPart{nullptr, std::move(std::get<Item>(o))}};
  }
  Ref<FunctionValue> f = TRY(entry_to_function(std::move(e)));
  return TrainParts{TrainPart{std::move(f), {}}};
}

RunEntry make_entry(Outcome o, const SourceSpan& span, std::optional<bool> selection) {
  return RunEntry{std::move(o), span, false, selection};
}

Result<std::optional<PendingCall>> derive(RunEntry l, RunEntry r, std::vector<RunEntry>& stack,
                                          std::optional<bool> selection) {
  const SourceSpan span = l.span;
  const bool array = entry_category(l) == Category::Array;
  Outcome lo = TRY(finish_entry(std::move(l)));
  Outcome ro = TRY(finish_entry(std::move(r)));
  const OperatorValue& op = *std::get<Ref<OperatorValue>>(ro);
  if (op.kind == OperatorNodeKind::Builtin && op.op.kind == OperatorKind::Superscript) {
    const auto mode = OperatorCode::Super(op.op.mode);
    if (mode == OperatorCode::Super::Unique) {
      if (array)
        return fail(span, ErrorCode::Domain, "ᵘ makes a scalar that holds a function. Enclose a subject with ⊂");
      auto scalar = item_to_rank0_array(Item::function(std::move(std::get<Ref<FunctionValue>>(lo))));
      if (!scalar) return fail(span, scalar.error(), "invalid scalar");
      stack.push_back(make_entry(Outcome(std::move(*scalar)), span, selection));
      return std::nullopt;
    }
    if (array) {
      PendingCall call;
      call.span = span;
      call.selection = selection;
      if (mode == OperatorCode::Super::Integer) {
        call.fn = FunctionValue::make_primitive(PrimitiveCode{1, 3});
        call.left = std::move(std::get<Item>(lo));
        call.right = Item::integer(op.op.word);
      } else {
        call.fn = FunctionValue::make_primitive(*primitive_by_glyph(U'⍉'));
        call.right = std::move(std::get<Item>(lo));
      }
      return call;
    }
  }
  Ref<FunctionValue> fn = TRY(derive_from_operator(op, outcome_to_operand(std::move(lo)), span));
  stack.push_back(make_entry(Outcome(std::move(fn)), span, selection));
  return std::nullopt;
}

}  // namespace

Action binding_rule(Category l, Category r) {
  if (l == Category::None || r == Category::None) return Action::NoValue;
  return RULES[uint8_t(l) - 1][uint8_t(r) - 1];
}

uint8_t binding_strength(Action a) { return STRENGTH[uint8_t(a)]; }

bool is_monadic_operator(const OperatorValue& o) {
  if (o.kind == OperatorNodeKind::Bound) return true;
  if (o.kind == OperatorNodeKind::Builtin) return o.op.kind == OperatorKind::Superscript || operator_is_monadic(o.op.kind);
  return true;
}

Category entry_category(const RunEntry& e) {
  switch (e.kind.index()) {
    case 1: return Category::BoundFunction;
    case 2: return Category::Array;
    case 3: return Category::Train;
    default: break;
  }
  const Outcome& o = std::get<Outcome>(e.kind);
  switch (o.index()) {
    case 0: return Category::None;
    case 1: return Category::AbsentAlpha;
    case 2: return Category::Array;
    case 3: return Category::Function;
    default: return is_monadic_operator(*std::get<Ref<OperatorValue>>(o)) ? Category::MonadicOp : Category::DyadicOp;
  }
}

bool entry_is_superscript(const RunEntry& e) {
  auto* o = std::get_if<Outcome>(&e.kind);
  if (!o) return false;
  auto* op = std::get_if<Ref<OperatorValue>>(o);
  return op && (*op)->kind == OperatorNodeKind::Builtin && (*op)->op.kind == OperatorKind::Superscript;
}

TrainPart outcome_to_operand(Outcome o) {
  if (auto* f = std::get_if<Ref<FunctionValue>>(&o)) return TrainPart{std::move(*f), {}};
  if (auto* v = std::get_if<Item>(&o)) return TrainPart{nullptr, std::move(*v)};
  internal_fault("an operand is a value or a function");
}

Result<Ref<FunctionValue>> derive_from_operator(const OperatorValue& op, TrainPart operand, const SourceSpan&) {
  switch (op.kind) {
    case OperatorNodeKind::Builtin: return FunctionValue::make_derived_monadic(op.op, operand_of(std::move(operand)));
    case OperatorNodeKind::Defined:
      return FunctionValue::make_derived_defined(op.id_first, std::nullopt, op.id_second, operand_of(std::move(operand)));
    case OperatorNodeKind::Bound: break;
  }
  const OperatorValue& base = *op.earlier;
  if (base.kind == OperatorNodeKind::Defined)
    return FunctionValue::make_derived_defined(base.id_first, std::nullopt, base.id_second,
                                               operand_of(std::move(operand)), op.operand);
  KV_CHECK(base.kind == OperatorNodeKind::Builtin, "an operand is bound to one operator");
  return FunctionValue::make_derived_dyadic(base.op, operand_of(std::move(operand)), op.operand);
}

Result<Outcome> finish_entry(RunEntry e) {
  switch (e.kind.index()) {
    case 1: {
      BoundFn& b = std::get<BoundFn>(e.kind);
      return Outcome(bind_left(std::move(b.left), std::move(b.fn)));
    }
    case 2: {
      StrandItems& st = std::get<StrandItems>(e.kind);
      const uint64_t n = st.size();
      auto a = array_from_items({n}, std::move(st));
      if (!a) return fail(e.span, a.error(), "invalid strand");
      return Outcome(std::move(*a));
    }
    case 3: return Outcome(fold_train(std::move(std::get<TrainParts>(e.kind))));
    default: return std::move(std::get<Outcome>(e.kind));
  }
}

Result<Ref<FunctionValue>> entry_to_function(RunEntry e) {
  SourceSpan span = e.span;
  Outcome o = TRY(finish_entry(std::move(e)));
  if (auto* f = std::get_if<Ref<FunctionValue>>(&o)) return std::move(*f);
  return fail(span, ErrorCode::Syntax, "call requires a function expression");
}

Result<std::optional<PendingCall>> bind_run(std::vector<RunEntry>& stack) {
  KV_CHECK(stack.size() >= 2, "binding needs two entries");
  RunEntry l = std::move(stack.back());
  stack.pop_back();
  RunEntry r = std::move(stack.back());
  stack.pop_back();
  const SourceSpan span = l.span;
  const std::optional<bool> selection = l.selection ? l.selection : r.selection;
  const Category lc = entry_category(l), rc = entry_category(r);
  if (selection && !(rc == Category::Array && (lc == Category::Function || lc == Category::BoundFunction ||
                                               lc == Category::Train)))
    return fail(span, ErrorCode::Syntax, "invalid selective-assignment expression");
  switch (binding_rule(lc, rc)) {
    case Action::Derive: return derive(std::move(l), std::move(r), stack, selection);
    case Action::TakeRight: {
      Outcome lo = TRY(finish_entry(std::move(l)));
      Outcome ro = TRY(finish_entry(std::move(r)));
      auto bound = OperatorValue::make_bound(std::move(std::get<Ref<OperatorValue>>(lo)),
                                             operand_of(outcome_to_operand(std::move(ro))));
      stack.push_back(make_entry(Outcome(std::move(bound)), span, selection));
      return std::nullopt;
    }
    case Action::BindLeft: {
      Outcome lv = TRY(finish_entry(std::move(l)));
      SourceSpan rspan = r.span;
      Ref<FunctionValue> fn = TRY(entry_to_function(std::move(r)));
      stack.push_back(RunEntry{BoundFn{std::move(std::get<Item>(lv)), std::move(fn)}, rspan, false, selection});
      return std::nullopt;
    }
    case Action::Strand: {
      StrandItems items;
      for (RunEntry* e : {&l, &r}) {
        if (auto* st = std::get_if<StrandItems>(&e->kind)) {
          if (items.empty()) {
            items = std::move(*st);
          } else {
            items.reserve(items.size() + st->size());
            for (Item& it : *st) items.push_back(std::move(it));
          }
        } else {
          items.push_back(std::move(std::get<Item>(std::get<Outcome>(e->kind))));
        }
      }
      stack.push_back(RunEntry{std::move(items), span, false, selection});
      return std::nullopt;
    }
    case Action::DropLeft: stack.push_back(std::move(r)); return std::nullopt;
    case Action::DropRight: stack.push_back(std::move(l)); return std::nullopt;
    case Action::AlphaMisuse: return fail(span, ErrorCode::Value, ALPHA_ABSENT);
    case Action::Apply: {
      if (rc == Category::AbsentAlpha) {
        stack.push_back(make_entry(Outcome(AbsentAlpha{}), span, selection));
        return std::nullopt;
      }
      PendingCall call;
      call.span = span;
      call.selection = selection;
      if (auto* b = std::get_if<BoundFn>(&l.kind)) {
        call.fn = std::move(b->fn);
        call.left = std::move(b->left);
      } else {
        call.fn = TRY(entry_to_function(std::move(l)));
      }
      Outcome rv = TRY(finish_entry(std::move(r)));
      call.right = std::move(std::get<Item>(rv));
      return call;
    }
    case Action::Train: {
      TrainParts parts = TRY(entry_train_operands(std::move(l)));
      TrainParts right = TRY(entry_train_operands(std::move(r)));
      for (TrainPart& p : right) parts.push_back(std::move(p));
      stack.push_back(RunEntry{std::move(parts), span, false, selection});
      return std::nullopt;
    }
    case Action::NoValue: return fail(span, ErrorCode::Value, "expression produced no value");
    case Action::Wait:
    case Action::Invalid: break;
  }
  return fail(span, ErrorCode::Syntax, "these grammatical categories do not bind");
}

}  // namespace kavrel
