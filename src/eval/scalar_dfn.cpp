#include "eval/scalar_dfn.hpp"

#include <algorithm>
#include <new>

#include "base/stack.hpp"
#include "eval/scalar_code.hpp"

namespace kavrel {

namespace {

using namespace scalar;

// A call's arguments, plain numbers.
struct Args {
  Item omega;
  Item alpha;
  bool has_alpha = false;
};

enum class Ran : uint8_t { Value, Tail, Declined };

struct Context {
  Session& s;
  const ScalarCode& code;
  const FunctionValue& fn;
  uint32_t room;  // the calls that may stack below this one
};

// A plain number written over another: neither needs its end run.
[[gnu::always_inline]] inline void put(Item& to, const Item& from) noexcept { new (&to) Item(from); }

[[gnu::noinline]] bool looks_slow(Context& c, uint32_t count) {
  return c.s.control.check_interrupts(c.fn.dfn->span, count).has_value();
}

// The looks the form's road makes here: at once while none is due to be a
// real one. A look that fails declines the call, whose road meets it again.
[[gnu::always_inline]] inline bool take(Context& c, uint32_t count) {
  const uint32_t left = c.s.control.countdown.load(std::memory_order_relaxed);
  if (left >= count) [[likely]] {
    c.s.control.countdown.store(left - count, std::memory_order_relaxed);
    return true;
  }
  return looks_slow(c, count);
}

bool value_of(const ValueNode* nodes, int16_t at, const Args& a, Item& out) {
  const ValueNode& n = nodes[at];
  switch (n.kind) {
    case ValueNode::Literal: put(out, n.literal); return true;
    case ValueNode::Omega: put(out, a.omega); return true;
    case ValueNode::Alpha:
      if (!a.has_alpha) return false;
      put(out, a.alpha);
      return true;
    case ValueNode::AlphaCheck: return a.has_alpha && value_of(nodes, n.right, a, out);
    case ValueNode::Number: {
      Item y, x;
      if (!value_of(nodes, n.right, a, y) || (n.left >= 0 && !value_of(nodes, n.left, a, x))) return false;
      return quick_number(n.number, n.left >= 0 ? &x : nullptr, y, out) && plain(out);
    }
  }
  return false;
}

// The names a call of the dfn reads past its frame, as code_module_names
// finds them from the call's frame.
NameMap& module_names_of(Session& s, const FunctionValue& fn) {
  if (fn.module) return fn.module->names;
  const uint64_t index = fn.module_scope;
  if (index == 0 || index > s.module_scopes.size() || !s.module_scopes[index - 1]) return s.globals;
  return s.module_scopes[index - 1]->names;
}

// Whether the name holds a dfn a call of which is a call of this one.
[[gnu::noinline]] bool names_self(Context& c, const Ins& i) {
  const FunctionValue& fn = c.fn;
  if (fn.captured_frame) return false;
  NameMap& names = module_names_of(c.s, fn);
  const auto it = names.find(HashedName{i.name, i.hash});
  if (it == names.end()) return false;
  const auto* held = std::get_if<Ref<FunctionValue>>(&it->second);
  if (!held) return false;
  const FunctionValue& f = **held;
  return &f == &fn || (f.kind == FunctionKind::Dfn && !f.has_late_bound && f.dfn.get() == fn.dfn.get() &&
                       !f.captured_frame && f.module_scope == fn.module_scope && f.module == fn.module);
}

Ran body_of(Context& c, Args a, Item& out);

// A call of the dfn below this one, with the looks around it.
[[gnu::noinline]] Ran call_below(Context& c, const Ins& i, Item* regs) {
  if (c.room == 0 || !stack_room(c.s.control.stack) || !take(c, i.count)) return Ran::Declined;
  Args next{regs[i.right], i.left >= 0 ? regs[i.left] : Item(), i.left >= 0};
  --c.room;
  const Ran r = body_of(c, next, regs[i.reg]);
  ++c.room;
  if (r != Ran::Value) return Ran::Declined;
  if (i.number.kind != ItemFunction::Kind::None) {
    // A g of the call's value.
    const Item hy = regs[i.reg];
    if (!quick_number(i.number, &regs[i.left], hy, regs[i.reg]) || !plain(regs[i.reg])) return Ran::Declined;
  }
  return take(c, i.after) ? Ran::Value : Ran::Declined;
}

// A run's steps in its registers; a call in the last place sets `a` to its
// arguments and comes back as Tail.
Ran run(Context& c, uint16_t at, Args& a, Item& out) {
  const Run& r = c.code.runs[at];
  Item regs[form::MAX_REGS];
  for (const Ins& i : r.ins) {
    switch (i.kind) {
      case Ins::Looks:
        if (!take(c, i.count)) return Ran::Declined;
        break;
      case Ins::Literal: put(regs[i.reg], i.literal); break;
      case Ins::Omega: put(regs[i.reg], a.omega); break;
      case Ins::Alpha:
        if (!a.has_alpha) return Ran::Declined;
        put(regs[i.reg], a.alpha);
        break;
      case Ins::AlphaCheck:
        if (!a.has_alpha) return Ran::Declined;
        break;
      case Ins::Named:
        if (!names_self(c, i)) return Ran::Declined;
        break;
      case Ins::Value:
        if (!value_of(c.code.values.data(), int16_t(i.at), a, regs[i.reg])) return Ran::Declined;
        break;
      case Ins::Nested:
        if (run(c, i.at, a, regs[i.reg]) != Ran::Value) return Ran::Declined;
        break;
      case Ins::Number:
        if (!quick_number(i.number, i.left >= 0 ? &regs[i.left] : nullptr, regs[i.right], regs[i.reg]) ||
            !plain(regs[i.reg]))
          return Ran::Declined;
        break;
      case Ins::Call:
        if (i.tail) {
          put(a.omega, regs[i.right]);
          a.has_alpha = i.left >= 0;
          if (a.has_alpha) put(a.alpha, regs[i.left]);
          return Ran::Tail;
        }
        if (call_below(c, i, regs) != Ran::Value) return Ran::Declined;
        break;
      case Ins::Finish: put(out, regs[i.reg]); return Ran::Value;
    }
  }
  return Ran::Declined;
}

// The body that applies, ⍺'s default bound on the way; null where none does
// or a statement declines.
const Body* chosen_body(Context& c, Args& a) {
  const ValueNode* values = c.code.values.data();
  for (const Body& b : c.code.bodies) {
    bool holds = true;
    for (const Before& st : b.before) {
      if (st.alpha_default && a.has_alpha) continue;
      Item v;
      if (!value_of(values, int16_t(st.value), a, v) || !take(c, st.looks)) return nullptr;
      if (st.alpha_default) {
        put(a.alpha, v);
        a.has_alpha = true;
      } else if (!v.is(Tag::Boolean)) {
        return nullptr;
      } else if (!v.as_bool()) {
        holds = false;
        break;
      }
    }
    if (holds) return &b;
  }
  return nullptr;
}

// One call's bodies, its calls in the last place looping in place.
Ran body_of(Context& c, Args a, Item& out) {
  while (true) {
    const Body* b = chosen_body(c, a);
    if (!b) return Ran::Declined;
    if (b->last_value)
      return value_of(c.code.values.data(), int16_t(b->last), a, out) && take(c, b->last_looks) ? Ran::Value
                                                                                              : Ran::Declined;
    const Ran r = run(c, b->last, a, out);
    if (r != Ran::Tail) return r;
  }
}

// Levels kept clear of the limits, which the general road meets itself.
constexpr uint32_t LIMIT_MARGIN = 256;

}  // namespace

ScalarRan scalar_dfn_call(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                          Item& out) {
  if (fn.kind != FunctionKind::Dfn || fn.has_late_bound || !plain(right) || (left && !plain(*left))) return ScalarRan::None;
  const ScalarCode* code = scalar::scalar_code_of(*fn.dfn);
  if (!code) return ScalarRan::None;
  // Declined call after call: the code tries again only now and then.
  if (const uint32_t declined = code->declined.load(std::memory_order_relaxed); declined >= 8) {
    code->declined.store(declined + 1 == 72 ? 7 : declined + 1, std::memory_order_relaxed);
    return ScalarRan::None;
  }
  const uint32_t depth = s.depth.depth;
  const size_t frames = s.frames.size();
  if (depth + LIMIT_MARGIN >= EVAL_DEPTH_LIMIT || frames + LIMIT_MARGIN >= FRAME_LIMIT) return ScalarRan::None;
  const uint32_t room =
      std::min<uint32_t>((EVAL_DEPTH_LIMIT - LIMIT_MARGIN - depth) / code->depth_per_call,
                         uint32_t(FRAME_LIMIT - LIMIT_MARGIN - frames));
  const uint32_t countdown = s.control.countdown.load(std::memory_order_relaxed);
  Context c{s, *code, fn, room};
  if (body_of(c, Args{right, left ? *left : Item(), left.has_value()}, out) == Ran::Value) [[likely]] {
    if (code->declined.load(std::memory_order_relaxed) != 0)
      code->declined.store(0, std::memory_order_relaxed);
    return ScalarRan::Value;
  }
  // Nothing else was changed: the general road makes the same looks anew.
  s.control.countdown.store(countdown, std::memory_order_relaxed);
  out = Item();
  code->declined.fetch_add(1, std::memory_order_relaxed);
  return ScalarRan::Declined;
}

}  // namespace kavrel
