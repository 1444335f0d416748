// •hash and •uuid: SHA-2 digests of data as hexadecimal text, and UUIDs of
// the standard versions in their hyphenated text form.
#pragma once

#include "files/bytes.hpp"

namespace kavrel {

Result<Item> system_hash(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_uuid(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
