#include "eval/scalar_dfn.hpp"

#include <algorithm>
#include <new>

#include "base/stack.hpp"
#include "eval/scalar_code.hpp"

namespace kavrel {

namespace {

using namespace scalar;

enum class Ran : uint8_t { Value, Declined };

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

// The looks the form's road makes in a call: at once while none is due to
// be a real one. A look that fails declines the call, whose road meets it
// again.
[[gnu::always_inline]] inline bool take(Context& c, uint32_t count) {
  const uint32_t left = c.s.control.countdown.load(std::memory_order_relaxed);
  if (left >= count) [[likely]] {
    c.s.control.countdown.store(left - count, std::memory_order_relaxed);
    return true;
  }
  return looks_slow(c, count);
}

[[gnu::always_inline]] inline const Item& operand(const Ins& i, uint8_t code, const Item* regs) noexcept {
  return code == LITERAL_X ? i.x_literal : code == LITERAL_Y ? i.y_literal : regs[code];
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
  const Name& name = c.code.names[i.name];
  NameMap& names = module_names_of(c.s, fn);
  const auto it = names.find(HashedName{name.text, name.hash});
  if (it == names.end()) return false;
  const auto* held = std::get_if<Ref<FunctionValue>>(&it->second);
  if (!held) return false;
  const FunctionValue& f = **held;
  return &f == &fn || (f.kind == FunctionKind::Dfn && !f.has_late_bound && f.dfn.get() == fn.dfn.get() &&
                       !f.captured_frame && f.module_scope == fn.module_scope && f.module == fn.module);
}

Ran body_of(Context& c, Item* regs, bool has_alpha, Item& out);

// A call of the dfn below this one, in registers of its own; a train's g
// then applied to its A and the call's value.
[[gnu::noinline]] bool call_below(Context& c, const Ins& i, Item* regs) {
  if (c.room == 0 || !stack_room(c.s.control.stack)) return false;
  const size_t n = c.code.registers;
  Item* callee = static_cast<Item*>(__builtin_alloca(n * sizeof(Item)));
  for (size_t k = 0; k < n; ++k) new (&callee[k]) Item();
  put(callee[OMEGA], operand(i, i.y, regs));
  const bool dyadic = i.x != NO_OPERAND;
  if (dyadic) put(callee[ALPHA], operand(i, i.x, regs));
  --c.room;
  const Ran r = body_of(c, callee, dyadic, regs[i.out]);
  ++c.room;
  if (r != Ran::Value) return false;
  if (i.number.kind == ItemFunction::Kind::None) return true;
  const Item hy = regs[i.out];
  return quick_number(i.number, &operand(i, i.x, regs), hy, regs[i.out]) && plain(regs[i.out]);
}

// A statement's steps; a call handed back puts its arguments in ⍵ and ⍺.
bool steps_of(Context& c, const Segment& seg, Item* regs, bool& has_alpha) {
  for (const Ins& i : seg.ins) {
    switch (i.kind) {
      case Ins::Number: {
        const Item* x = i.x == NO_OPERAND ? nullptr : &operand(i, i.x, regs);
        if (!quick_number(i.number, x, operand(i, i.y, regs), regs[i.out]) || !plain(regs[i.out])) return false;
        break;
      }
      case Ins::Call:
        if (i.tail) {
          const Item omega = operand(i, i.y, regs);
          has_alpha = i.x != NO_OPERAND;
          if (has_alpha) put(regs[ALPHA], operand(i, i.x, regs));
          put(regs[OMEGA], omega);
          return true;
        }
        if (!call_below(c, i, regs)) return false;
        break;
      case Ins::Named:
        if (!names_self(c, i)) return false;
        break;
    }
  }
  return true;
}

// One call's bodies, in its registers: the body that applies, ⍺'s default
// bound on the way, and its last statement; a call there handed back loops
// in place.
Ran body_of(Context& c, Item* regs, bool has_alpha, Item& out) {
  while (true) {
    const Segment* last = nullptr;
    uint32_t looks = 0;
    for (const Body& b : c.code.bodies) {
      for (const Segment& seg : b.segments) {
        if (seg.kind == Segment::AlphaDefault && has_alpha) continue;
        if ((seg.reads_alpha && !has_alpha) || !steps_of(c, seg, regs, has_alpha)) return Ran::Declined;
        looks += seg.looks;
        if (seg.kind == Segment::Last) {
          last = &seg;
          break;
        }
        const Item& v = seg.value == LITERAL_Y ? seg.literal : regs[seg.value];
        if (seg.kind == Segment::AlphaDefault) {
          put(regs[ALPHA], v);
          has_alpha = true;
        } else if (!v.is(Tag::Boolean)) {
          return Ran::Declined;
        } else if (!v.as_bool()) {
          break;
        }
      }
      if (last) break;
    }
    if (!last || !take(c, looks)) return Ran::Declined;
    if (!last->tail) {
      put(out, last->value == LITERAL_Y ? last->literal : regs[last->value]);
      return Ran::Value;
    }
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
  const size_t n = code->registers;
  Item* regs = static_cast<Item*>(__builtin_alloca(n * sizeof(Item)));
  for (size_t k = 0; k < n; ++k) new (&regs[k]) Item();
  put(regs[OMEGA], right);
  if (left) put(regs[ALPHA], *left);
  if (body_of(c, regs, left.has_value(), out) == Ran::Value) [[likely]] {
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
