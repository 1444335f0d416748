/*
 * Compares two values for exact equality, or for identity to the bit, by walking both at once.
 * items_equal sorts by group, then sends numbers to a test by tag, arrays to their dims, axis info
 * and stores, and functions and operators to a walk of their own. That walk takes its item
 * comparison as a leaf, so it serves plain equality as well as relations whose comparison can
 * fail. With the items_equal leaf the two recurse into each other, since arrays can hold functions
 * and functions can hold arrays as operands.
 */
#include "array/match.hpp"

#include <cstring>

#include "array/keys.hpp"
#include "base/stack.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

// Numbers are asked about before the tag switch, so their several tags come out as one group;
// numbers_equal tells those tags apart again.
ItemGroup item_group(const Item& it) {
  if (it.is_number()) return ItemGroup::Number;
  switch (it.tag()) {
    case Tag::Char: return ItemGroup::Char;
    case Tag::Array: return ItemGroup::Array;
    case Tag::Function: return ItemGroup::Function;
    case Tag::Operator: return ItemGroup::Operator;
    default: return ItemGroup::None;
  }
}

bool integer_views_equal(const TypedView& a, const TypedView& b) {
  if (a.count != b.count) return false;
  // A sentinel view is read as plain I64, so sentinels compare as the integers they hold.
  // stores_equal therefore checks sentinels() before it comes here.
  StorageKind ka = a.kind == StorageKind::I64Sentinel ? StorageKind::I64 : a.kind;
  StorageKind kb = b.kind == StorageKind::I64Sentinel ? StorageKind::I64 : b.kind;
  // Integers of one width are equal just when their bytes are. A U8 view of 1 2 takes 2 bytes and
  // an I32 view of 1 2 takes 8, so that pair goes to the loop, which widens both sides to int64_t.
  if (ka == kb) return std::memcmp(a.data, b.data, a.count * kind_info(ka).size) == 0;
  return visit_integer_view(a, [&](const auto* x) {
    return visit_integer_view(b, [&](const auto* y) {
      for (size_t i = 0; i < a.count; i++)
        if (int64_t(x[i]) != int64_t(y[i])) return false;
      return true;
    });
  });
}

namespace {

// The tag counts as part of the value: Integer 1 and Float 1.0 are unequal here. Floats follow
// IEEE, so 0.0 equals -0.0 and a NaN equals nothing.
bool numbers_equal(const Item& a, const Item& b) {
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case Tag::Boolean: return a.as_bool() == b.as_bool();
    case Tag::Integer: return a.as_int() == b.as_int();
    case Tag::Float: return a.as_f64() == b.as_f64();
    case Tag::Rational: return rational_payloads_equal(a.as_rational(), b.as_rational());
    case Tag::Complex: {
      Complex x = a.as_complex(), y = b.as_complex();
      return x.re == y.re && x.im == y.im;
    }
    default: break;
  }
  return false;
}

bool renderers_equal(const Ref<FunctionValue>& a, const Ref<FunctionValue>& b) {
  if (!a || !b) return !a && !b;
  return function_values_equal(*a, *b);
}

template <class T>
bool buffers_equal(const Storage& a, const Storage& b) {
  const auto x = a.elems<T>();
  const auto y = b.elems<T>();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); i++)
    if (!(x[i] == y[i])) return false;
  return true;
}

bool stores_equal(const Storage& a, const Storage& b) {
  // The typed comparisons need both stores to read their elements in one way. Integer stores whose
  // sentinels() differ go to the loop over items at the end instead.
  bool same_variant = a.variant() == b.variant() &&
                      (a.variant() != StoreVariant::Integer || a.sentinels() == b.sentinels());
  if (same_variant) {
    switch (a.variant()) {
      case StoreVariant::Boolean: return buffers_equal<uint8_t>(a, b);
      case StoreVariant::Integer: return integer_views_equal(storage_kind(a), storage_kind(b));
      case StoreVariant::Float: return buffers_equal<double>(a, b);
      case StoreVariant::Complex: {
        const auto x = a.elems<Complex>();
        const auto y = b.elems<Complex>();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); i++)
          if (!(x[i].re == y[i].re && x[i].im == y[i].im)) return false;
        return true;
      }
      case StoreVariant::Character: return buffers_equal<char32_t>(a, b);
      case StoreVariant::Mixed: {
        const std::span<const Item> x = a.items();
        const std::span<const Item> y = b.items();
        if (x.size() != y.size()) return false;
        // Two empty mixed stores can still differ in their fill item, so that decides. The typed
        // stores above need no such test, as their variant alone fixes the fill item.
        if (x.empty()) return items_equal(storage_fill_item(a), storage_fill_item(b));
        for (size_t i = 0; i < x.size(); i++)
          if (!items_equal(x[i], y[i])) return false;
        return true;
      }
    }
  }
  if (a.size() != b.size()) return false;
  // Empty stores of different variants are equal when their fill items are: an empty Float and an
  // empty Complex store both give 0.0 and match, while Boolean gives false and Integer gives 0,
  // whose tags differ.
  if (a.size() == 0) return items_equal(storage_fill_item(a), storage_fill_item(b));
  for (size_t i = 0; i < a.size(); i++)
    if (!items_equal(item_at(a, i), item_at(b, i))) return false;
  return true;
}

// One shared array is equal to itself without a walk, even with a NaN inside. Otherwise the dims
// and axis info are settled before the stores, whose comparison can recurse.
bool arrays_equal(const Array& a, const Array& b) {
  if (&a == &b) return true;
  if (a.dims() != b.dims()) return false;
  const AxisInfo* ia = a.axis_info();
  const AxisInfo* ib = b.axis_info();
  // Axis info on one side alone makes the arrays unequal, whatever it holds.
  if (!ia != !ib) return false;
  if (ia) {
    // The sizes are compared first because axis_keys_equal is given a single length for both
    // sides.
    if (ia->keys.size() != ib->keys.size() || !axis_keys_equal(ia->keys, ib->keys, ia->keys.size())) return false;
    if (ia->names.size() != ib->names.size() || !axis_names_equal(ia->names, ib->names, ia->names.size()))
      return false;
    if (!renderers_equal(ia->renderer, ib->renderer)) return false;
  }
  return stores_equal(a.store(), b.store());
}

}  // namespace

// Different groups are unequal at once, so each case below may read both items as the same group.
// One item of no value against a real one is just unequal; two of them end in the fault.
bool items_equal(const Item& a, const Item& b) {
  ItemGroup g = item_group(a);
  if (g != item_group(b)) return false;
  switch (g) {
    case ItemGroup::Number: return numbers_equal(a, b);
    case ItemGroup::Char: return a.as_char() == b.as_char();
    case ItemGroup::Function: return function_values_equal(a.as_function(), b.as_function());
    case ItemGroup::Operator:
      if (&a.as_operator() == &b.as_operator()) return true;
      return operator_values_equal(a.as_operator(), b.as_operator());
    // Nested arrays come back through this case at each level, so the guard is entered once per
    // level of nesting.
    case ItemGroup::Array: return with_stack_guard([&] { return arrays_equal(a.as_array(), b.as_array()); });
    case ItemGroup::None: break;
  }
  internal_fault("equality of no item");
}

// Stricter than items_equal: a NaN matches a NaN of the same bits, 0.0 and -0.0 differ, and
// integer stores of different widths differ even when their values agree.
bool items_identical(const Item& a, const Item& b) {
  if (a.tag() != b.tag()) return false;
  if (a.is(Tag::Float)) return std::memcmp(a.payload(), b.payload(), sizeof(double)) == 0;
  if (a.is(Tag::Complex)) return std::memcmp(a.payload(), b.payload(), sizeof(Complex)) == 0;
  // Functions and operators fall back to items_equal, so floats held inside them are compared by
  // IEEE rules and not by bits.
  if (!a.is(Tag::Array)) return items_equal(a, b);
  const Array &x = a.as_array(), &y = b.as_array();
  if (x.dims() != y.dims() || x.store().kind() != y.store().kind()) return false;
  const AxisInfo *i = x.axis_info(), *j = y.axis_info();
  if (!i != !j) return false;
  if (i && (i->keys.size() != j->keys.size() || i->names.size() != j->names.size() ||
            !axis_keys_equal(i->keys, j->keys, i->keys.size()) || !axis_names_equal(i->names, j->names, i->names.size()) ||
            !i->renderer != !j->renderer))
    return false;
  if (x.store().is_mixed()) {
    // q is indexed by p's length, which rests on the dims compared above: arrays of equal dims
    // must hold equally many items.
    const std::span<const Item> p = x.store().items(), q = y.store().items();
    return with_stack_guard([&] {
      for (size_t k = 0; k < p.size(); ++k)
        if (!items_identical(p[k], q[k])) return false;
      return true;
    });
  }
  // An empty store may have no data at all.
  return x.count() == 0 ||
         std::memcmp(x.store().data(), y.store().data(), x.count() * kind_info(x.store().kind()).size) == 0;
}

namespace {

// Fits items_equal to the leaf's signature. It needs no state and returns no error.
Result<bool> equal_items(const Item& a, const Item& b, const void*) { return items_equal(a, b); }
constexpr ItemsAlike EQUAL{&equal_items, nullptr};

Result<bool> items_alike(const Item& a, const Item& b, const ItemsAlike& leaf) { return leaf.compare(a, b, leaf.state); }

// Declared ahead because functions, their references and their operands call one another.
Result<bool> functions_alike(const FunctionValue& a, const FunctionValue& b, const ItemsAlike& leaf);

// An absent function matches only another absent one, so callers may pass empty references.
Result<bool> function_refs_alike(const Ref<FunctionValue>& a, const Ref<FunctionValue>& b, const ItemsAlike& leaf) {
  if (!a || !b) return !a && !b;
  return functions_alike(*a, *b, leaf);
}

// Both operands must be absent, both functions or both items. Functions continue the walk; items
// go to the leaf, whose error, if any, is passed up.
Result<bool> operand_pair_alike(const Operand& a, const Operand& b, const ItemsAlike& leaf) {
  if (a.is_absent() || b.is_absent()) return a.is_absent() && b.is_absent();
  if (a.is_function() != b.is_function()) return false;
  if (a.is_function()) return functions_alike(a.as_function(), b.as_function(), leaf);
  return items_alike(a.as_item(), b.as_item(), leaf);
}

// Compares just the fields that the kind gives meaning to. Two Superscript identities with words 2
// and 3 differ when their mode is Integer, and are equal when they share another mode.
bool operator_identities_equal(const OperatorIdentity& a, const OperatorIdentity& b) {
  if (a.kind != b.kind || a.code != b.code) return false;
  if (a.kind == OperatorKind::Fold) return a.fold == b.fold;
  if (a.kind != OperatorKind::Superscript) return true;
  if (a.mode != b.mode) return false;
  return a.mode != uint8_t(OperatorCode::Super::Integer) || a.word == b.word;
}

Result<bool> functions_alike_here(const FunctionValue& a, const FunctionValue& b, const ItemsAlike& leaf);

// The shared-value shortcut comes before the leaf is asked, so a function matches itself whatever
// items it holds. The kinds are matched here because functions_alike_here switches on a's kind and
// reads the same fields of b.
Result<bool> functions_alike(const FunctionValue& a, const FunctionValue& b, const ItemsAlike& leaf) {
  if (&a == &b) return true;
  if (a.kind != b.kind) return false;
  return with_stack_guard([&] { return functions_alike_here(a, b, leaf); });
}

Result<bool> functions_alike_here(const FunctionValue& a, const FunctionValue& b, const ItemsAlike& leaf) {
  switch (a.kind) {
    case FunctionKind::Primitive:
      return a.primitive.id == b.primitive.id &&
             (!primitive_id_has_variants(a.primitive.id) || a.primitive.variant == b.primitive.variant);
    case FunctionKind::System: return system_callables_equal(a.system, b.system);
    case FunctionKind::Name: return texts_equal(a.name, b.name);
    case FunctionKind::GlyphFold:
      if (a.fold != b.fold) return false;
      return function_refs_alike(a.f, b.f, leaf);
    case FunctionKind::Inverse: return function_refs_alike(a.f, b.f, leaf);
    case FunctionKind::Axis:
      // TRY hands a leaf's error to the caller; a plain false stops the walk before the axis is
      // compared.
      if (!TRY(function_refs_alike(a.f, b.f, leaf))) return false;
      return items_alike(a.axis, b.axis, leaf);
    // Told apart by ids and closure level alone; no body is walked.
    case FunctionKind::Dfn:
      return a.id_first == b.id_first && a.closure_level == b.closure_level && a.id_second == b.id_second;
    case FunctionKind::DerivedDefined:
      if (a.id_first != b.id_first || a.id_optional != b.id_optional || a.id_second != b.id_second) return false;
      if (!TRY(operand_pair_alike(a.left, b.left, leaf))) return false;
      return operand_pair_alike(a.right, b.right, leaf);
    case FunctionKind::DerivedMonadic:
      if (!operator_identities_equal(a.op, b.op)) return false;
      return operand_pair_alike(a.left, b.left, leaf);
    case FunctionKind::DerivedDyadic:
      if (!operator_identities_equal(a.op, b.op)) return false;
      if (!TRY(operand_pair_alike(a.left, b.left, leaf))) return false;
      return operand_pair_alike(a.right, b.right, leaf);
    case FunctionKind::Fork:
      if (!TRY(function_refs_alike(a.f, b.f, leaf))) return false;
      if (!TRY(function_refs_alike(a.g, b.g, leaf))) return false;
      return function_refs_alike(a.h, b.h, leaf);
  }
  internal_fault("function value of an unknown kind");
}

Result<bool> operators_alike(const OperatorValue& a, const OperatorValue& b, const ItemsAlike& leaf) {
  if (&a == &b) return true;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case OperatorNodeKind::Defined:
      return a.id_first == b.id_first && a.closure_level == b.closure_level && a.id_second == b.id_second;
    case OperatorNodeKind::Builtin: return operator_identities_equal(a.op, b.op);
    case OperatorNodeKind::Bound:
      // A bound operator must have an earlier one to bind to, so a missing one is a fault and not
      // an inequality. Chains of bound operands recurse through `earlier`, one guard for each
      // link.
      if (!a.earlier || !b.earlier) internal_fault("bound operand without an operator");
      if (!TRY(with_stack_guard([&] { return operators_alike(*a.earlier, *b.earlier, leaf); }))) return false;
      return operand_pair_alike(a.operand, b.operand, leaf);
  }
  internal_fault("operator node of an unknown kind");
}

}  // namespace

Result<bool> function_values_alike(const FunctionValue& a, const FunctionValue& b, const ItemsAlike& leaf) {
  return functions_alike(a, b, leaf);
}

Result<bool> operator_values_alike(const OperatorValue& a, const OperatorValue& b, const ItemsAlike& leaf) {
  return operators_alike(a, b, leaf);
}

// value() can be taken directly because the EQUAL leaf yields a plain bool and no error.
bool function_values_equal(const FunctionValue& a, const FunctionValue& b) {
  return functions_alike(a, b, EQUAL).value();
}

bool operator_values_equal(const OperatorValue& a, const OperatorValue& b) {
  return operators_alike(a, b, EQUAL).value();
}

bool system_callables_equal(const SystemCallable& a, const SystemCallable& b) {
  using K = SystemCallable::Kind;
  if (a.name != b.name || a.kind != b.kind) return false;
  const SystemPayload* p = a.payload.get();
  const SystemPayload* q = b.payload.get();
  // With a payload missing on either side, p == q holds only when both are missing.
  if (!p || !q) return p == q && a.mode == b.mode;
  switch (a.kind) {
    case K::Regex: return a.mode == b.mode && texts_equal(p->text, q->text);
    case K::Distribution: return a.mode == b.mode && p->variety == q->variety && p->numbers == q->numbers;
    // Generators are equal only when they share one payload object; the contents are not compared.
    case K::Generator: return a.mode == b.mode && p == q;
    case K::ElementFunction: return texts_equal(p->text, q->text);
    default: return true;
  }
}

}  // namespace kavrel
