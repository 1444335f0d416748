/*
 * Turns a seed into a function payload whose heap state holds a lock and four generator words.
 * Roll and deal share one apply function, which holds the lock for the whole call, so concurrent
 * calls on one payload draw in turn and each continues where the last stopped.
 */
#include "distribution/generator.hpp"

#include "array/array.hpp"
#include "distribution/roll_deal.hpp"
#include "number/convert.hpp"

namespace kavrel {

namespace {

// The mutex is released on every way out, a fault's unwinding included, so
// that the generator stays usable.
Result<Item> apply_generator(const SystemPayload& p, uint8_t op, const std::optional<Item>& left, const Item& right,
                             const CallContext& ctx) {
  auto& g = *static_cast<GeneratorState*>(p.state);
  std::lock_guard hold(g.lock);
  // Deal without a left argument falls through to roll; Roll ignores a left argument.
  if (op == uint8_t(GeneratorOp::Deal) && left) return generator_deal(*left, right, g.words, ctx);
  return generator_roll(right, g.words, ctx);
}

void free_generator(void* state) noexcept { delete static_cast<GeneratorState*>(state); }

}  // namespace

Ref<SystemPayload> generator_payload(uint64_t seed) {
  Ref<SystemPayload> p = make_ref<SystemPayload>();
  auto* g = new GeneratorState;
  const std::array<uint64_t, 4> w = splitmix64_words(seed);
  for (int i = 0; i < 4; ++i) g->words.s[i] = w[i];
  p->state = g;
  // The payload holds its state as an untyped pointer, so this deleter must match the type
  // allocated above.
  p->free_state = &free_generator;
  p->apply = &apply_generator;
  return p;
}

Result<Ref<SystemPayload>> generator_from_seed(const Item& seed, const CallContext& ctx) {
  if (value_rank(seed) > 1) return call_error(ctx, ErrorCode::Rank, "•rand needs a unit or vector seed");
  if (seed.is(Tag::Array) && value_count(seed) != 1) return call_error(ctx, ErrorCode::Length, "•rand needs one seed");
  // The checks above leave exactly one element, so index 0 exists; an empty vector was refused
  // with Length.
  const Item it = value_ravel_item(seed, 0);
  if (!it.is_number()) return call_error(ctx, ErrorCode::Domain, "expected numeric elements");
  KindResult<uint64_t> n = item_to_count(it);
  if (!n) return call_error(ctx, n.error(), "•rand needs a nonnegative integer seed");
  return generator_payload(*n);
}

// The kind tests must precede the cast, since the pointer is untyped. No lock is taken here.
GeneratorState* generator_state_of(const Item& f) {
  if (!f.is(Tag::Function)) return nullptr;
  const FunctionValue& fv = f.as_function();
  if (fv.kind != FunctionKind::System || fv.system.kind != SystemCallable::Kind::Generator) return nullptr;
  return fv.system.payload ? static_cast<GeneratorState*>(fv.system.payload->state) : nullptr;
}

}  // namespace kavrel
