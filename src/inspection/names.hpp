// Questions about names: their class, erasing them, their source, the names
// visible here and the description that help and inspection show.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eval/outside.hpp"
#include "eval/session.hpp"

namespace kavrel {

// ¯1 not a single name, 0 undefined, 2 array, 3 function, 4 operator.
int64_t name_class(Session& s, std::string_view text);
// 1 when the name is now unbound here, 0 for special names and non-names.
int64_t erase_name(Session& s, std::string_view text);
// The source of a function or operator; DOMAIN for an array, VALUE otherwise.
KindResult<std::string> source_of_name(Session& s, std::string_view text, const SourceSpan& span);
// Names of the frames, then of the running code's module, nearest first,
// sorted by bytes, of the given classes and beginning with the prefix.
std::vector<std::string> visible_names(Session& s, std::span<const int64_t> classes, std::string_view prefix);
// User names of classes 2, 3 and 4 and the system names with the prefix, sorted.
std::vector<std::string> sorted_names(Session& s, std::string_view prefix);

// An array's description is its display, which honours the deadline and the
// interrupt of the session's control and fails with them at `span`.
Result<std::optional<Description>> describe_by_category(Session& s, std::string_view text, const SourceSpan& span);

Result<Item> system_nc(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span);
Result<Item> system_ex(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span);
Result<Item> system_src(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span);
Result<Item> system_nl(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span);

}  // namespace kavrel
