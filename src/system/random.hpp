// •rand (seeded generators) and •distribution (statistical distributions):
// records of functions over one shared payload.
#pragma once

#include <optional>

#include "primitive/primitives.hpp"

namespace kavrel {

Result<Item> system_rand(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_distribution(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
