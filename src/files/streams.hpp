// •nget and •nput: files and the run's standard input and output, as UTF-8
// text or as bytes.
#pragma once

#include "files/bytes.hpp"

namespace kavrel {

Result<Item> system_nget(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// The count of bytes written, quiet; with unique the new file's path, shown.
Result<SystemReply> system_nput(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
