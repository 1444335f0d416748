// Paths of the file functions: resolution against the running source's file
// (resolve_relative_path, eval/modules.hpp), whole-file reads, and •path and
// •path⁻¹, which split path texts into records of parts and join them back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"
#include "base/posix_io.hpp"
#include "files/bytes.hpp"

namespace kavrel {

inline constexpr std::array<std::string_view, 4> PATH_PART_KEYS = {"parent", "stem", "extension", "name"};

// The path resolved, then read whole within `bound` (read_file_bounded,
// base/posix_io.hpp) under the run's deadline and interrupts, whose error ends
// it; a read past the bound is LIMIT `too_large`, any other failure IO
// "<path as given>: <system text>".
Result<Bytes> read_resolved_file(const CallContext& ctx, std::string_view path, const ReadBound& bound,
                                 std::string_view too_large);

// Bytes from the system as a character vector, invalid UTF-8 as U+FFFD.
Item system_text_item(std::string_view bytes);

Result<Item> system_path(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_path_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

// Parent P, stem S and extension E joined into one path.
std::string path_from_parts(std::string_view parent, std::string_view stem, std::string_view extension);
struct PathRowParts {
  std::string parent, stem, extension;
};
// The path of each row as a character vector; the reader's error stops the walk.
Result<std::vector<Item>> path_texts_from_rows(uint64_t rows,
                                               const std::function<Result<PathRowParts>(uint64_t row)>& read);

struct PathParts {
  std::string parent, name, stem, extension;
};
// The four parts of a path made absolute against the current directory (links
// not followed), after `resolve` when given; DOMAIN "path: reason" for an
// empty path or when the current directory cannot be read.
Result<PathParts> path_parts(std::string_view path, const std::function<std::string(std::string_view)>* resolve,
                             const SourceSpan& span);

}  // namespace kavrel
