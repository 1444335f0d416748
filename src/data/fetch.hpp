// •fetch: a URL requested through the system's curl program, answered as a
// record of the final response's status, headers and body.
#pragma once

#include "files/bytes.hpp"

namespace kavrel {

Result<Item> system_fetch(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
