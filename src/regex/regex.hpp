// •r: a regular expression compiled once, and the five functions of its record
// (match, position, length, groups, replace) that share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "array/function_value.hpp"

namespace kavrel {

// Right: the pattern text. Gives the record of the five functions, or DOMAIN
// with the engine's own description of a compile error.
Result<Item> system_r(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

// The routine behind the five functions: mode 0 match, 1 position, 2 length,
// 3 groups, 4 replace (the template on the left).
Result<Item> apply_regex(const SystemPayload& payload, uint8_t mode, const std::optional<Item>& left,
                         const Item& right, const CallContext& ctx);

// A replacement template for one match: `$` and digits name a numbered group
// (the longest run of digits), `${…}` a named or numbered group, `$$` a
// dollar; an unknown group or one without a span gives nothing, and any
// other `$` stands for itself. `spans[k]` is group k's byte range in `text`.
void expand_template(std::string_view templ, std::string_view text,
                     const std::vector<std::optional<std::pair<size_t, size_t>>>& spans,
                     const std::vector<std::pair<std::string, int>>& names, std::string& out);

}  // namespace kavrel
