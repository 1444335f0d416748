// The file-system names: •metadata and •readdir (tables of facts about paths),
// •copy, •rename, •remove and •mkdir, and new entries under unique random
// names. Walks and removals go through directory descriptors and never follow
// a link inside the tree.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/item.hpp"
#include "files/bytes.hpp"

namespace kavrel {

inline constexpr std::array<std::string_view, 16> METADATA_COLUMNS = {
    "path",     "name",     "kind",     "target",   "len",        "modified", "accessed", "created",
    "readonly", "hidden",   "readable", "writable", "executable", "uid",      "mode",     "owner"};

// One table row: the facts of `path` (a link is described by what it leads
// to, a broken one by itself), shown as `show`. Never fails.
std::vector<Item> metadata_row(const std::string& path, std::string_view show);
// The file table of the rows; "invalid table of entries" with the builder's kind.
Result<Item> metadata_table(std::vector<std::vector<Item>> rows, const CallContext& ctx);

// A new directory, or a new file holding the bytes, under a unique name
// (prefix, ".tmp" by default, and six random letters or digits) inside `dir`
// (resolved); the result is `dir` as given joined with the name.
Result<std::string> create_unique_directory(const std::optional<std::string>& prefix, std::string_view dir,
                                            const CallContext& ctx);
Result<std::string> write_unique_file(const std::optional<std::string>& prefix, std::string_view dir,
                                      const CallContext& ctx, std::span<const uint8_t> bytes);

Result<Item> system_metadata(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_readdir(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<SystemReply> system_copy(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<SystemReply> system_rename(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<SystemReply> system_remove(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<SystemReply> system_mkdir(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

// The prototype of each directory-table column: "" for the text columns, 0 else.
std::vector<Item> directory_column_prototypes(std::span<const std::string_view> columns);

}  // namespace kavrel
