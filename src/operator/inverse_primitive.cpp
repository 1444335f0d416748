/*
 * Solves a primitive for its missing argument, given the result Z and, for dyadic use, the fixed
 * argument K. primitive_inverse settles what an axis permits and then hands over to
 * monadic_inverse or dyadic_inverse. Both search a constexpr table of one-step recipes first and
 * fall back to a switch for primitives that need more work. Where Z may not be a possible result,
 * some cases apply the primitive again and compare, and report a Domain error on a mismatch.
 * monadic_commute_inverse separately solves Y g Y = Z.
 */
#include <array>
#include <numbers>

#include "array/array.hpp"
#include "number/match.hpp"
#include "eval/fail.hpp"
#include "number/convert.hpp"
#include "number_theory/number_theory.hpp"
#include "polynomial/polynomial.hpp"
#include "operator/operators.hpp"
#include "primitive/dispatch.hpp"
#include "primitive/structural.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

constexpr const char* NO_MONADIC = "this primitive has no known inverse";
constexpr const char* NO_DYADIC = "this bound function has no known inverse";
constexpr const char* NO_AXIS = "this axis-qualified primitive has no known inverse";
constexpr const char* NO_CATENATE = "no argument catenates with the fixed one to give this result";
constexpr const char* NO_ARGUMENT = "no argument gives this result";

// How a bound scalar function is undone: which primitive runs on which
// arguments, with a reciprocal of one side first, after a zero check of K.
enum class Operands : uint8_t { ZK, KZ };
// A reciprocal turns a root into a power. X*3=8 gives 8*(÷3), which is 2, and X⍟8=3 gives 8*(÷3),
// again 2.
enum class Pre : uint8_t { None, ReciprocalK, ReciprocalZ };
struct Recipe {
  PrimitiveCode code;
  InverseMode mode;
  PrimitiveCode apply;
  Operands order;
  Pre pre = Pre::None;
  // Set where a zero K would leave the unknown undetermined: 0×Y is 0 whatever number Y is.
  bool zero_check = false;
};

constexpr InverseMode R = InverseMode::SolveRight, L = InverseMode::SolveLeft;
// Entries are matched on both code and mode, and ZK or KZ gives the argument order of the
// replacement. For K−Y=Z the answer is K−Z, so 10 and 4 give 6, while X−K=Z needs Z+K. For roots,
// 3√Y=2 gives 2*3=8 and X√8=2 gives 2⍟8=3. A pair that is absent here is left to the switch in
// dyadic_inverse.
constexpr std::array RECIPES{
    Recipe{prim::plus, R, prim::minus, Operands::ZK},
    Recipe{prim::plus, L, prim::minus, Operands::ZK},
    Recipe{prim::minus, R, prim::minus, Operands::KZ},
    Recipe{prim::minus, L, prim::plus, Operands::ZK},
    Recipe{prim::times, R, prim::divide, Operands::ZK, Pre::None, true},
    Recipe{prim::times, L, prim::divide, Operands::ZK, Pre::None, true},
    Recipe{prim::divide, R, prim::divide, Operands::KZ, Pre::None, true},
    Recipe{prim::divide, L, prim::times, Operands::ZK, Pre::None, true},
    Recipe{prim::power, R, prim::log, Operands::KZ},
    Recipe{prim::power, L, prim::power, Operands::ZK, Pre::ReciprocalK},
    Recipe{prim::log, R, prim::power, Operands::KZ},
    Recipe{prim::log, L, prim::power, Operands::KZ, Pre::ReciprocalZ},
    Recipe{prim::circle, R, prim::circle_inverse, Operands::KZ},
    Recipe{prim::pi, R, prim::pi, Operands::KZ},
    Recipe{prim::root, R, prim::power, Operands::ZK},
    Recipe{prim::root, L, prim::log, Operands::ZK},
    Recipe{prim::encode, R, prim::decode, Operands::KZ},
};

// Monadic inverses that are one primitive applied to Z (itself for the
// self-inverse ones).
struct MonadicRecipe {
  PrimitiveCode code;
  PrimitiveCode apply;
};
// Pairs that undo one another appear in both directions, such as power with log and encode with
// decode. This table is searched before the switch in monadic_inverse, so an entry here takes
// precedence over a case there.
constexpr std::array MONADIC_RECIPES{
    MonadicRecipe{prim::plus, prim::plus},       MonadicRecipe{prim::minus, prim::minus},
    MonadicRecipe{prim::divide, prim::divide},   MonadicRecipe{prim::tilde, prim::tilde},
    MonadicRecipe{prim::right, prim::right},     MonadicRecipe{prim::left, prim::left},
    MonadicRecipe{prim::squad, prim::squad},     MonadicRecipe{prim::domino, prim::domino},
    MonadicRecipe{prim::reverse, prim::reverse}, MonadicRecipe{prim::reverse_first, prim::reverse_first},
    MonadicRecipe{prim::transpose, prim::transpose}, MonadicRecipe{prim::power, prim::log},
    MonadicRecipe{prim::log, prim::power},       MonadicRecipe{prim::root, prim::nand},
    MonadicRecipe{prim::nand, prim::root},       MonadicRecipe{prim::encode, prim::decode},
    MonadicRecipe{prim::decode, prim::encode},   MonadicRecipe{prim::take, prim::enclose},
    MonadicRecipe{prim::drop, prim::pick},
};

// A null axis means plain application. Otherwise the replacement primitive must use the same axis
// as the function being undone, or the arguments would pair up differently.
Result<Item> apply_with_optional_axis(const Item* axis, const CallContext& ctx, PrimitiveCode code,
                                      const std::optional<Item>& left, const Item& right) {
  if (axis) return apply_primitive_axes(code, left, right, *axis, ctx);
  return apply_primitive(code, left, right, std::nullopt, ctx);
}

Result<Item> monadic(const CallContext& ctx, PrimitiveCode code, const Item& z) {
  return apply_primitive(code, std::nullopt, z, std::nullopt, ctx);
}
Result<Item> dyadic(const CallContext& ctx, PrimitiveCode code, const Item& x, const Item& y) {
  return apply_primitive(code, x, y, std::nullopt, ctx);
}

// An error raised while comparing is passed on and is not the same as a false answer, so callers
// wrap the call in TRY.
Result<bool> same(const CallContext& ctx, const Item& a, const Item& b) {
  return values_match(a, b, call_match_context(ctx));
}

// Float and complex parts compare equal to 0 for negative zero as well. A rational counts as zero
// when it converts to the integer 0; one that does not convert cannot be zero.
bool item_is_zero(const Item& e) {
  switch (e.tag()) {
    case Tag::Boolean: return !e.as_bool();
    case Tag::Integer: return e.as_int() == 0;
    case Tag::Float: return e.as_f64() == 0;
    case Tag::Complex: return e.as_complex().re == 0 && e.as_complex().im == 0;
    case Tag::Rational: {
      KindResult<int64_t> n = item_to_integer(e);
      return n && *n == 0;
    }
    default: return false;
  }
}

bool value_has_zero(const Item& v) {
  if (!v.is(Tag::Array)) return item_is_zero(v);
  const size_t n = value_count(v);
  for (size_t i = 0; i < n; ++i)
    if (item_is_zero(value_ravel_item(v, i))) return true;
  return false;
}

// Looks through nested arrays as well. An empty array answers false, so ≠ with an empty K or Z
// ends in the Domain error for a function without an inverse.
bool value_all_boolean(const Item& v) {
  if (!v.is(Tag::Array)) {
    if (!v.is_number()) return false;
    MsgResult<bool> b = item_to_boolean(v);
    return bool(b);
  }
  const size_t n = value_count(v);
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (!value_all_boolean(value_ravel_item(v, i))) return false;
  return true;
}

// Callers pass Z as the value, because the shape of the missing argument is not known yet.
Result<size_t> resolve_single_axis(const Item& value, const CallContext& ctx, const Item& axis) {
  const Item resolved = TRY(resolve_axes(axis, value, ctx.span));
  return single_axis_arg(resolved, value_rank(value), ctx.span);
}

// ⍳'s own results: a descending run (n−1 … 0) along an axis came from a
// negative count on that axis; any other vector gives its length unchecked.
Result<Item> iota_inverse(const Item& z, const CallContext& ctx) {
  // Gives no value for something that is not a number or not whole. An empty optional never equals
  // a number, so such an item simply ends the descending test.
  auto whole = [](const Item& e) -> std::optional<int64_t> {
    if (!e.is_number()) return std::nullopt;
    KindResult<int64_t> n = item_to_integer(e);
    return n ? std::optional<int64_t>(*n) : std::nullopt;
  };
  if (z.is(Tag::Array) && value_rank(z) == 1 && fill_item(z).is_number()) {
    const size_t n = value_count(z);
    // At length 0 or 1 both directions look the same, so the positive count is chosen.
    bool descending = n >= 2;
    // For 2 1 0 the expected items are 2, 1 and 0, so the answer is ¯3. For 5 7 9 the first item
    // fails the test and the answer is 3.
    for (size_t k = 0; descending && k < n; ++k) descending = whole(value_ravel_item(z, k)) == int64_t(n - 1 - k);
    Buf<int64_t> out{descending ? -int64_t(n) : int64_t(n)};
    return call_result(array_from_i64s(Dims{1}, std::move(out)), ctx, "invalid inverse");
  }
  const auto d = value_dims(z);
  // For other shapes the items are index vectors, and the first one shows the direction on each
  // axis. A 2 by 3 result starting with 0 2 gives 2 ¯3: 0 is not 2−1, but 2 is 3−1.
  const Item first = z.is(Tag::Array) && value_count(z) > 0 ? value_ravel_item(z, 0) : Item();
  Buf<int64_t> out(d.size());
  int64_t* o = out.grow(d.size());
  for (size_t i = 0; i < d.size(); ++i) {
    bool descending = false;
    // The first item must have one entry for each axis of Z, which also keeps the read of entry i
    // in range.
    if (d[i] >= 2 && first.is(Tag::Array) && value_count(first) == d.size())
      descending = whole(value_ravel_item(first, i)) == int64_t(d[i] - 1);
    o[i] = descending ? -int64_t(d[i]) : int64_t(d[i]);
  }
  return call_result(array_from_i64s(Dims{uint64_t(d.size())}, std::move(out)), ctx, "invalid inverse");
}

Result<Item> monadic_inverse(PrimitiveCode code, const Item& z, const CallContext& ctx) {
  for (const MonadicRecipe& r : MONADIC_RECIPES)
    if (r.code == code) return monadic(ctx, r.apply, z);
  switch (code.key()) {
    case prim::times.key(): {
      // Monadic × gives the direction of a number, and a direction is its own direction. Z is
      // therefore its own argument if × leaves it unchanged; 5 fails because ×5 is 1.
      Item d = TRY(monadic(ctx, prim::times, z));
      if (TRY(same(ctx, d, z))) return z;
      return fail(ctx.span, ErrorCode::Domain, "× gives only ¯1, 0, 1 and unit complex numbers");
    }
    // The function undone is the exponential of i times its argument, so the inverse is −i times
    // the logarithm. For Z=¯1 the logarithm is iπ, and the product is π.
    case prim::circle.key(): return dyadic(ctx, prim::times, Item::complex(0, -1), TRY(monadic(ctx, prim::log, z)));
    case prim::pi.key(): return dyadic(ctx, prim::divide, z, Item::real(std::numbers::pi));
    case prim::nor.key(): return dyadic(ctx, prim::divide, z, Item::integer(2));
    case prim::less_equal.key(): return dyadic(ctx, prim::plus, z, Item::integer(1));
    case prim::greater_equal.key(): return dyadic(ctx, prim::minus, z, Item::integer(1));
    case prim::iota.key(): return iota_inverse(z, ctx);
    case prim::prime.key(): return prime_count_below(z, ctx);
    case prim::factor.key(): return factor_product(z, ctx);
    case prim::polynomial.key(): return polynomial_inverse(z, ctx);
    case prim::where.key(): return primitive_inverse_where(z, ctx);
    // ↑ (first) is the pick of the first item.
    case prim::enclose.key(): return primitive_pick(Item::integer(0), z, false, ctx);
    case prim::pick.key(): return primitive_split(z, std::nullopt, ctx);
    case prim::nest.key():
      // An array with at least one axis comes back as it is. A rank-0 array is opened to the item
      // it holds.
      if (z.is(Tag::Array) && value_rank(z) >= 1) return z;
      return z.is(Tag::Array) ? value_ravel_item(z, 0) : z;
    default: break;
  }
  return fail(ctx.span, ErrorCode::Domain, NO_MONADIC);
}

// Drops the part of Z that K should account for, then catenates again and compares. The drop alone
// proves nothing, as it never looks at the values removed or at whether K fits. With K=1 2 and Z=1
// 2 3 4 5, solving for the right gives 3 4 5.
Result<Item> catenate_inverse(PrimitiveCode code, const Item& k, InverseMode mode, const Item& z, const Item* axis,
                              const CallContext& ctx) {
  const size_t rank = value_rank(z);
  if (rank == 0) return fail(ctx.span, ErrorCode::Domain, NO_CATENATE);
  // Without an axis, table joins along the first axis and catenate along the last.
  const size_t ax = axis ? TRY(resolve_single_axis(z, ctx, *axis)) : code == prim::table ? 0 : rank - 1;
  // K takes up its own length along the axis if it has the rank of Z. A K of another rank is
  // counted as a single layer.
  const uint64_t extent = k.is(Tag::Array) && value_rank(k) == rank ? value_dims(k)[ax] : 1;
  Buf<int64_t> counts(rank);
  int64_t* c = counts.grow(rank);
  for (size_t i = 0; i < rank; ++i) c[i] = 0;
  // A positive count drops from the front, where a left K sits, and a negative one from the end.
  // The other axes keep a count of 0 and lose nothing.
  c[ax] = mode == InverseMode::SolveRight ? int64_t(extent) : -int64_t(extent);
  const Item drop = TRY(call_result(array_from_i64s(Dims{uint64_t(rank)}, std::move(counts)), ctx,
                                    "invalid catenate inverse"));
  Item candidate = TRY(dyadic(ctx, prim::drop, drop, z));
  // The candidate goes on the side opposite K, so the rebuilt value has the same order as the
  // original catenation.
  const bool right = mode == InverseMode::SolveRight;
  Item again = TRY(primitive_catenate(right ? k : candidate, right ? candidate : k, ax, false, ctx));
  if (TRY(same(ctx, again, z))) return candidate;
  return fail(ctx.span, ErrorCode::Domain, NO_CATENATE);
}

Result<Item> dyadic_inverse(PrimitiveCode code, const Item& k, InverseMode mode, const Item& z, const Item* axis,
                            const CallContext& ctx) {
  const bool right = mode == InverseMode::SolveRight;
  for (const Recipe& r : RECIPES) {
    if (r.code != code || r.mode != mode) continue;
    // This has to run before the recipe, whose division could not tell an undetermined argument
    // from a real answer.
    if (r.zero_check && value_has_zero(k))
      return fail(ctx.span, ErrorCode::Domain, "zero multiplier/divisor has no inverse");
    Item kk = k, zz = z;
    // The reciprocals are taken without the axis, since they have one argument. The axis matters
    // again when Z and K are combined.
    if (r.pre == Pre::ReciprocalK) kk = TRY(monadic(ctx, prim::divide, k));
    if (r.pre == Pre::ReciprocalZ) zz = TRY(monadic(ctx, prim::divide, z));
    return r.order == Operands::ZK ? apply_with_optional_axis(axis, ctx, r.apply, zz, kk)
                                   : apply_with_optional_axis(axis, ctx, r.apply, kk, zz);
  }
  switch (code.key()) {
    case prim::pi.key():
      // SolveRight was already answered from RECIPES. The left argument is recovered as Z×K÷π.
      if (right) break;
      return apply_with_optional_axis(axis, ctx, prim::divide,
                                      TRY(apply_with_optional_axis(axis, ctx, prim::times, z, k)),
                                      Item::real(std::numbers::pi));
    case prim::not_equal.key():
      // On Booleans ≠ is exclusive or, which undoes itself on either side: K=1 and Z=0 give 1. For
      // other values a result of 1 only says that the arguments differ, so the unknown cannot be
      // found.
      if (!value_all_boolean(k) || !value_all_boolean(z)) break;
      return apply_with_optional_axis(axis, ctx, prim::not_equal, k, z);
    case prim::right.key():
    case prim::left.key():
      // The side that is the result must be the fixed argument itself.
      if (right == (code == prim::right) || TRY(same(ctx, k, z))) return z;
      return fail(ctx.span, ErrorCode::Domain, "the result must match the fixed argument");
    case prim::decode.key():
      if (!right) break;
      return primitive_inverse_decode(k, z, ctx);
    case prim::catenate.key():
    case prim::table.key(): return catenate_inverse(code, k, mode, z, axis, ctx);
    case prim::replicate.key(): {
      if (!right) break;
      std::optional<size_t> ax;
      // The axis is resolved against Z; without one, axis 0 is used.
      if (axis) ax = TRY(resolve_single_axis(z, ctx, *axis));
      return primitive_replicate(k, z, ax.value_or(0), true, ctx);
    }
    case prim::reverse.key():
    case prim::reverse_first.key():
      if (!right) break;
      // Rotating by the negated amount goes back: 2 turns 1 2 3 4 5 into 3 4 5 1 2, and ¯2
      // restores it. K has to be on the left, as the amount cannot be read off the result.
      return apply_with_optional_axis(axis, ctx, code, TRY(monadic(ctx, prim::minus, k)), z);
    case prim::transpose.key(): {
      if (!right) break;
      const std::vector<size_t> axes = TRY(axes_arg(k, value_rank(z), ctx.span));
      // K must name as many axes as Z has. Repeated axes, as in 0 0⍉M, leave a diagonal of lower
      // rank, and the items off the diagonal could not be recovered.
      if (axes.size() != value_rank(z))
        return fail(ctx.span, ErrorCode::Length, "inverse transpose needs an axis permutation");
      const std::vector<uint64_t> perm(axes.begin(), axes.end());
      return transpose_by_inverse(z, perm, ctx);
    }
    default: break;
  }
  return fail(ctx.span, ErrorCode::Domain, NO_DYADIC);
}

bool axis_dyadic_allowed(PrimitiveCode code) {
  // The scalar functions agree along an axis; ~ goes on to answer as any
  // bound function without an inverse does.
  const std::optional<DyadicInfo>& d = primitive_metadata(code).dyadic;
  return (d && d->pervasive) || code == prim::tilde || code == prim::catenate || code == prim::replicate ||
         code == prim::table || code == prim::reverse || code == prim::reverse_first;
}

}  // namespace

// Axis is null for a function without an axis. K is needed in both dyadic modes and unused in
// Monadic mode, where the axis checks may answer before monadic_inverse is reached.
Result<Item> primitive_inverse(PrimitiveCode code, const std::optional<Item>& k, InverseMode mode, const Item& z,
                               const Item* axis, const CallContext& ctx) {
  if (axis) {
    if (axis->is(Tag::Array) && value_rank(*axis) > 1)
      return fail(ctx.span, ErrorCode::Rank, "axes must be a unit or vector");
    if (mode == InverseMode::Monadic) {
      // With an axis these cannot use the recipes, which do not carry one. Enclose and drop are
      // undone by mixing along the axis, and pick by enclosing cells along it.
      if (code == prim::enclose || code == prim::drop) return primitive_mix(z, *axis, ctx);
      if (code == prim::pick) {
        const std::vector<size_t> axes = TRY(axes_arg(*axis, value_rank(z), ctx.span));
        return primitive_enclose_cells(z, axes, ctx);
      }
      // Reversing along the same axis twice restores the original order, so the primitive is its
      // own inverse.
      if (code == prim::reverse || code == prim::reverse_first)
        return apply_primitive_axes(code, std::nullopt, z, *axis, ctx);
      return fail(ctx.span, ErrorCode::Domain, NO_AXIS);
    }
    if (!axis_dyadic_allowed(code)) return fail(ctx.span, ErrorCode::Domain, NO_AXIS);
  }
  if (mode == InverseMode::Monadic) return monadic_inverse(code, z, ctx);
  // A missing K here breaks the caller's side of the contract, so it is checked as a condition of
  // the program and not returned as a Domain error.
  KV_CHECK(k.has_value(), "a dyadic inverse without its fixed argument");
  return dyadic_inverse(code, *k, mode, z, axis, ctx);
}

Result<Item> monadic_commute_inverse(PrimitiveCode code, const Item& z, const CallContext& ctx) {
  switch (code.key()) {
    // Y+Y is twice Y, so Z is halved.
    case prim::plus.key(): return dyadic(ctx, prim::divide, z, Item::integer(2));
    // Y×Y is a square, so Z is raised to 0.5. Of the two roots of 9 this gives 3, although ¯3
    // would fit too.
    case prim::times.key(): return dyadic(ctx, prim::power, z, Item::real(0.5));
    // The smaller or larger of Y and Y is Y, and so is either side of the pair, which means Z is
    // already the answer.
    case prim::floor.key():
    case prim::ceiling.key():
    case prim::right.key():
    case prim::left.key(): return z;
    case prim::gcd.key():
    case prim::lcm.key(): {
      // Z is tried as its own argument and accepted only if combining it with itself gives Z
      // again.
      Item r = TRY(dyadic(ctx, code, z, z));
      if (TRY(same(ctx, r, z))) return z;
      return fail(ctx.span, ErrorCode::Domain, NO_ARGUMENT);
    }
    default: break;
  }
  return fail(ctx.span, ErrorCode::Domain, "this commute has no known inverse");
}

}  // namespace kavrel
