// Paths of the file functions: resolution against the running source's file
// (resolve_relative_path, eval/modules.hpp), whole-file reads, and •path and
// •path⁻¹, which split path texts into records of parts and join them back.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "files/bytes.hpp"

namespace kavrel {

inline constexpr std::array<std::string_view, 4> PATH_PART_KEYS = {"parent", "stem", "extension", "name"};

// The whole file in one buffer sized by fstat; more than `limit` bytes end
// the read with std::errc::file_too_large before they are held.
std::expected<Bytes, std::error_code> read_file_bytes(const std::string& path, uint64_t limit);

// The path resolved, then read whole; IO "<path as given>: <system text>".
Result<Bytes> read_resolved_file(const CallContext& ctx, std::string_view path,
                                 uint64_t limit = std::numeric_limits<uint64_t>::max());

// Bytes from the system as a character vector, invalid UTF-8 as U+FFFD.
Item system_text_item(std::string_view bytes);

Result<Item> system_path(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_path_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
