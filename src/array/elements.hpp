// Element iteration over values and the per-element conversions built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "array/array.hpp"
#include "array/error.hpp"

namespace kavrel {

// An array's elements in ravel order, any other item once. The value is
// borrowed and must outlive the iterator.
struct ValueElements {
  const Item* value;
  uint64_t next;
  uint64_t end;

  uint64_t remaining() const noexcept { return end - next; }
  // The next element, owned; none at the end. Advances before reading, so an
  // early stop leaves the iterator past the element it stopped at.
  std::optional<Item> step() {
    if (next >= end) return std::nullopt;
    uint64_t p = next++;
    return value_ravel_item(*value, size_t(p));
  }
};

inline ValueElements value_elements(const Item& value) {
  return ValueElements{&value, 0, value_count(value)};
}

namespace detail {
template <class R>
struct CollectShape;
template <class T>
struct CollectShape<Result<T>> {
  using Element = T;
  using Out = Result<std::vector<T>>;
};
template <class T>
struct CollectShape<KindResult<T>> {
  using Element = T;
  using Out = KindResult<std::vector<T>>;
};
template <class T>
struct CollectShape<std::optional<T>> {
  using Element = T;
  using Out = std::optional<std::vector<T>>;
};
}  // namespace detail

// Converts the elements in order and stops at the first that fails. The shape
// of the result follows the conversion's: Result (full error), KindResult
// (kind only) or optional (none, no error made).
template <class F>
auto collect(ValueElements& it, F f) -> typename detail::CollectShape<std::invoke_result_t<F&, Item>>::Out {
  using R = std::invoke_result_t<F&, Item>;
  using Shape = detail::CollectShape<R>;
  std::vector<typename Shape::Element> out;
  out.reserve(size_t(it.remaining()));
  while (std::optional<Item> e = it.step()) {
    R r = f(std::move(*e));
    if constexpr (std::is_same_v<R, std::optional<typename Shape::Element>>) {
      if (!r) return std::nullopt;
    } else {
      if (!r) return std::unexpected(std::move(r.error()));
    }
    out.push_back(std::move(*r));
  }
  return out;
}

// The text held by a character scalar or a character vector.
std::optional<Text> value_as_text(const Item& value);

// Texts, shared, all or nothing.
std::optional<std::vector<Text>> value_as_texts(const Item& value);

}  // namespace kavrel
