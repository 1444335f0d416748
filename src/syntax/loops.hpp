// Small list-building loops of the parser and evaluator.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "array/error.hpp"
#include "base/core.hpp"
#include "number/rational.hpp"

namespace kavrel {

// The kinds of an error guard; the first name `from_name` rejects (returns an
// empty optional) fails the whole list. from_name: std::string_view → optional<ErrorKind>.
template <class FromName>
std::optional<std::vector<ErrorKind>> error_guard_kinds(std::span<const std::string> names, FromName&& from_name) {
  std::vector<ErrorKind> kinds;
  kinds.reserve(names.size());
  for (const std::string& n : names) {
    std::optional<ErrorKind> k = from_name(std::string_view(n));
    if (!k) return std::nullopt;
    kinds.push_back(std::move(*k));
  }
  return kinds;
}

// Names that begin with the prefix (byte for byte) and whose class, by
// class_of: std::string_view → int, is one of the requested classes; in input order.
template <class ClassOf>
std::vector<std::string> names_by_prefix_and_class(std::span<const std::string> names, std::string_view prefix,
                                                   std::span<const int> classes, ClassOf&& class_of) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (!std::string_view(n).starts_with(prefix)) continue;
    int c = class_of(std::string_view(n));
    for (int want : classes)
      if (c == want) {
        out.push_back(n);
        break;
      }
  }
  return out;
}

// The bindings whose name does not begin with "_", as (name, value) references.
template <class Value>
std::vector<std::pair<const std::string*, const Value*>> module_public_bindings(
    std::span<const std::pair<std::string, Value>> bindings) {
  std::vector<std::pair<const std::string*, const Value*>> out;
  for (const auto& [name, value] : bindings)
    if (!name.starts_with('_')) out.emplace_back(&name, &value);
  return out;
}

// Names (in order) equal, byte for byte, to no present entry of `taken`.
std::vector<Text> names_not_taken(std::span<const Text> names, std::span<const std::optional<Text>> taken);

// Exact solutions given as numerator and denominator, made canonical.
std::vector<Rational> rationals_from_parts(std::span<const std::pair<BigInt, BigInt>> parts);

// The leading comment lines of a text, without their ⍝ marks and blanks.
std::vector<std::string> doc_comment_lines(std::string_view text);

}  // namespace kavrel
