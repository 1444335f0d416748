// •rand (seeded generators): records of functions over one shared payload.
#pragma once

#include <optional>

#include "primitive/primitives.hpp"

namespace kavrel {

Result<Item> system_rand(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
