#include "eval/scalar_dfn.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/stack.hpp"
#include "number/compare.hpp"
#include "number/real_rules.hpp"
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
  // The names (the first 64) found holding the dfn: nothing a call runs
  // binds a name, so each holds it for the whole call.
  uint64_t named = 0;
};

// A plain number written over another: neither needs its end run.
[[gnu::always_inline]] inline void put(Item& to, const Item& from) noexcept { new (&to) Item(from); }

// A look that fails declines the call, and the general road must meet what
// it met: its own next look is made real, the clock read, since the failed
// one left the count and the clock's stride as after a look that passed.
[[gnu::noinline]] bool looks_slow(Context& c, uint32_t count) {
  if (c.s.control.check_interrupts(c.fn.dfn->span, count)) return true;
  c.s.control.look_at_next();
  return false;
}

// The looks the form's road makes in a call: at once while none is due to
// be a real one.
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

// A dyadic step on two floats or two integers by quick_number's rules,
// inline: false where it has no inline form or the rule would not take them.
[[gnu::always_inline]] inline bool inline_floats(const Ins& i, double a, double b, Item& out) noexcept {
  double r = 0;
  switch (i.inline_op) {
    case Inline::Compare: {
      if (!std::isfinite(a) || !std::isfinite(b)) return false;
      const unsigned at = tolerantly_equal_f64(a, b) ? 1u : a < b ? 0u : 2u;
      put(out, Item::boolean((i.holds >> at) & 1));
      return true;
    }
    case Inline::Add: r = a + b; break;
    case Inline::Subtract: r = a - b; break;
    case Inline::Multiply: r = a * b; break;
    case Inline::Divide: r = a / b; break;
    case Inline::Residue: r = float_residue_f64(a, b); break;
    case Inline::None: return false;
  }
  put(out, Item::real(r));
  return true;
}

[[gnu::always_inline]] inline bool inline_integers(const Ins& i, int64_t a, int64_t b, Item& out) noexcept {
  int64_t r = 0;
  switch (i.inline_op) {
    case Inline::Compare: put(out, Item::boolean((i.holds >> (unsigned(a >= b) + unsigned(a > b))) & 1)); return true;
    case Inline::Add:
      if (__builtin_add_overflow(a, b, &r)) return false;
      break;
    case Inline::Subtract:
      if (__builtin_sub_overflow(a, b, &r)) return false;
      break;
    case Inline::Multiply:
      if (__builtin_mul_overflow(a, b, &r)) return false;
      break;
    case Inline::Residue:
      // The divisor's sign; 0 and ¯1 as divisors are the rule's own.
      if (a == 0 || a == -1) return false;
      r = b % a;
      if (r != 0 && ((r < 0) != (a < 0))) r += a;
      break;
    case Inline::Divide:
    case Inline::None: return false;
  }
  put(out, Item::integer(r));
  return true;
}

[[gnu::always_inline]] inline bool inline_numbers(const Ins& i, const Item& x, const Item& y, Item& out) noexcept {
  if (i.inline_op == Inline::None) return false;
  if (x.is(Tag::Float) && y.is(Tag::Float)) return inline_floats(i, x.as_f64(), y.as_f64(), out);
  return x.is(Tag::Integer) && y.is(Tag::Integer) && inline_integers(i, x.as_int(), y.as_int(), out);
}

// A number step's value in register `out`, which holds none yet.
[[gnu::always_inline]] inline bool number_of(const ItemFunction& f, const Item* x, const Item& y, Item& out) {
  Item v;
  if (!quick_number(f, x, y, v) || !plain(v)) return false;
  put(out, v);
  return true;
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
[[gnu::hot, gnu::noinline]] bool call_below(Context& c, const Ins& i, Item* regs) {
  if (c.room == 0 || !stack_room(c.s.control.stack)) return false;
  // Each register is written before it is read, and holds a plain number.
  Item* callee = static_cast<Item*>(__builtin_alloca(c.code.registers * sizeof(Item)));
  put(callee[OMEGA], operand(i, i.y, regs));
  const bool dyadic = i.x != NO_OPERAND;
  if (dyadic) put(callee[ALPHA], operand(i, i.x, regs));
  --c.room;
  const Ran r = body_of(c, callee, dyadic, regs[i.out]);
  ++c.room;
  if (r != Ran::Value) return false;
  if (i.number.kind == ItemFunction::Kind::None) return true;
  const Item hy = regs[i.out];
  const Item& a = operand(i, i.x, regs);
  return inline_numbers(i, a, hy, regs[i.out]) || number_of(i.number, &a, hy, regs[i.out]);
}

// A statement's steps; a call handed back puts its arguments in ⍵ and ⍺.
bool steps_of(Context& c, const Segment& seg, Item* regs, bool& has_alpha) {
  for (const Ins& i : seg.ins) {
    switch (i.kind) {
      case Ins::Number: {
        const Item* x = i.x == NO_OPERAND ? nullptr : &operand(i, i.x, regs);
        const Item& y = operand(i, i.y, regs);
        if (!(x && inline_numbers(i, *x, y, regs[i.out])) && !number_of(i.number, x, y, regs[i.out])) return false;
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
        if (i.name < 64 && (c.named >> i.name & 1)) break;
        if (!names_self(c, i)) return false;
        if (i.name < 64) c.named |= uint64_t(1) << i.name;
        break;
    }
  }
  return true;
}

// One call's bodies, in its registers: the body that applies, ⍺'s default
// bound on the way, and its last statement; a call there handed back loops
// in place.
[[gnu::hot]] Ran body_of(Context& c, Item* regs, bool has_alpha, Item& out) {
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

[[gnu::hot]] ScalarRan scalar_dfn_call(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                          Item& out) {
  const ScalarCode* code = scalar::scalar_code_of(*fn.dfn);
  if (!code) return ScalarRan::None;
  // Declined call after call: the code tries again only now and then.
  if (const uint32_t declined = code->declined.load(std::memory_order_relaxed); declined >= 8) {
    code->declined.store(declined + 1 == 72 ? 7 : declined + 1, std::memory_order_relaxed);
    return ScalarRan::Skipped;
  }
  const uint32_t depth = s.depth.depth;
  const size_t frames = s.frames.size();
  if (depth + LIMIT_MARGIN >= EVAL_DEPTH_LIMIT || frames + LIMIT_MARGIN >= FRAME_LIMIT) return ScalarRan::None;
  const uint32_t room =
      std::min<uint32_t>((EVAL_DEPTH_LIMIT - LIMIT_MARGIN - depth) / code->depth_per_call,
                         uint32_t(FRAME_LIMIT - LIMIT_MARGIN - frames));
  const uint32_t countdown = s.control.countdown.load(std::memory_order_relaxed);
  Context c{s, *code, fn, room};
  Item* regs = static_cast<Item*>(__builtin_alloca(code->registers * sizeof(Item)));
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
