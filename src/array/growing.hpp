// Stores that grow element by element or by runs, widening their kind in place
// as elements of other classes join, or turning into items when no typed store
// holds them all.
#pragma once

#include <span>

#include "array/array.hpp"
#include "array/error.hpp"

namespace kavrel {

struct GrowingStorage {
  Storage storage;
  // No element yet and the kind not committed: the first promotion replaces
  // the store by one of the class asked for.
  bool fresh = true;
  // Booleans and integers keep their own kinds: every element reads back as
  // the kind of item it was appended as.
  bool keep_kinds = false;
  NumericClass cls = NumericClass::I64;  // None once mixed
};

// An empty fresh 64-bit store with room for capacity elements.
GrowingStorage growing_storage_fresh(size_t capacity, bool keep_kinds);
// A builder over an existing store, committed to the store's own class.
GrowingStorage growing_storage_of(Storage store, bool keep_kinds);
// The class a store holds by its kind (a Float store as float).
NumericClass storage_class_of(const Storage& s) noexcept;

// A builder committed to the joint class of the values (empty typed arrays say
// nothing), or a fresh one when no value speaks.
GrowingStorage growing_storage_for_values(std::span<const Item* const> values, size_t capacity, bool keep_kinds);

void storage_promote(GrowingStorage& b, NumericClass c);
void storage_make_mixed(GrowingStorage& b);

// n copies of the item into a typed store; false, appending nothing, when the
// store is or has just become mixed.
bool storage_try_push_item(GrowingStorage& b, const Item& item, uint64_t n);
void storage_push_item(GrowingStorage& b, Item item);
void storage_push_copies(GrowingStorage& b, const Item& item, uint64_t n);
// The value's elements [first, end); first ≥ end does nothing, not even promote.
void storage_append_range(GrowingStorage& b, const Item& value, uint64_t first, uint64_t end);
// The simple items of the value, depth first.
Result<void> enlist_collect(const Item& value, GrowingStorage& b, const SourceSpan& span);

// Shared by the gathers: promotes for a source value, and, once the store holds
// the source's kind, turns it mixed when a plain integer of the source equals a
// sentinel value the store would read as ∞ or NaN. Returns the source's view.
TypedView growing_prepare_for(GrowingStorage& b, const Item& value);
// The store's length in elements (items when mixed).
size_t growing_length(const GrowingStorage& b) noexcept;
// Room for k more elements in one step.
void growing_reserve_more(GrowingStorage& b, size_t k);

}  // namespace kavrel
