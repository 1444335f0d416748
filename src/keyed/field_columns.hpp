// Records whose fields are parallel columns over one frame, as the system
// names for dates, paths, file metadata and CSV read and write them. Failures
// are bare kinds (or the unknown key) that the callers word.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "array/array.hpp"

namespace kavrel {

// One field: its key and its items in frame order.
struct FieldColumn {
  Text key;
  std::vector<Item> items;
};

struct FieldColumns {
  Dims frame;          // none: a scalar frame
  uint64_t count = 1;  // the frame's positions
  std::vector<FieldColumn> fields;
};

// The fields of a fully keyed vector spread over their common frame: the
// dimensions of the first field that is an array and not a text. Such fields
// must have exactly those dimensions (LENGTH); any other field is repeated at
// every position. RANK or DOMAIN when the record is not fully keyed.
KindResult<FieldColumns> record_field_columns(const Item& record);

// One optional column per used name (the first `used` of `names`), in the
// order of the names; a later field with the same key replaces an earlier
// one; fields named beyond the used ones are dropped. The first key that is
// not among the names is returned as the failure.
std::expected<std::vector<std::optional<std::vector<Item>>>, Text> record_field_positions(
    std::span<const FieldColumn> fields, std::span<const std::string_view> names, size_t used);

// A keyed vector with the names as keys: each column laid into the frame
// (its item itself for a scalar frame), an empty frame taking the field's
// fill as prototype; an absent column is the field's fill at every position.
// The constructor's kind on failure (LENGTH for a column that does not fill
// the frame).
KindResult<Item> keyed_record_from_fields(std::span<const std::string_view> names, const Dims& frame,
                                          std::vector<std::optional<std::vector<Item>>> columns,
                                          std::span<const Item> fills);

// The items in an array of the dimensions whose fill is the empty text (the
// item itself with no dimensions).
KindResult<Item> array_with_text_fill(const Dims& dims, std::vector<Item> items);

}  // namespace kavrel
