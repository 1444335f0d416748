// Elements made the first time they are read: a value that a later call may
// read another way than element by element (windows that a reduction folds
// straight from the vector they cut, a grade that a selection of the vector
// it graded turns into a sort, a product of float vectors that its sum
// reads as a dot product). Every other reader sees an ordinary store.
// With the quick roads off (base/quick_roads.hpp) no call makes one.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "array/item.hpp"
#include "array/storage.hpp"

namespace kavrel {

class DeferredElements {
 public:
  // Typed elements of this kind.
  DeferredElements(Item source, StorageKind kind) noexcept : kind_(kind), source_(std::move(source)) {}
  virtual ~DeferredElements();
  DeferredElements(const DeferredElements&) = delete;
  DeferredElements& operator=(const DeferredElements&) = delete;

  // The elements, made here if no thread made them yet (the others wait):
  // for a reader that cannot fail, so nothing may stop the making.
  const Storage& made() const;
  StorageKind kind() const noexcept { return kind_; }
  bool is_made() const noexcept { return made_.load(std::memory_order_acquire) != nullptr; }
  // Makes them unless made already, where a look for interrupts may stop
  // the work (the caller lent its control): false when one did, and they
  // stay unmade.
  bool make_stoppable() const;
  // The value they are made from, while they are not made: once they are,
  // it is let go, and a reader takes the elements.
  std::optional<Item> source() const;
  // The elements alone, for the one holder of the store: made if they were
  // not, and moved out.
  Storage take();

 protected:
  // The elements of source, of the store's kind and count; none when a look
  // for interrupts said stop, which `finish` forbids.
  virtual std::optional<Storage> make(const Item& source, bool finish) const = 0;

 private:
  bool make_locked(bool finish) const;

  const StorageKind kind_;
  mutable std::mutex lock_;
  mutable std::atomic<const Storage*> made_{nullptr};
  mutable std::optional<Storage> store_;
  mutable Item source_;
};

}  // namespace kavrel
