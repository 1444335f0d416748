/*
 * Turns a record into parallel columns and back. Reading goes through record_field_columns, which
 * finds the common frame and spreads single items over it, and then record_field_positions, which
 * sorts the columns into the order of a known list of names. Writing goes through
 * keyed_record_from_fields, whose optional columns have the shape that record_field_positions
 * returns.
 */
#include "keyed/field_columns.hpp"

#include "array/elements.hpp"
#include "keyed/keyed.hpp"

namespace kavrel {

namespace {

bool spreads(const Item& item) { return item.is(Tag::Array) && !value_as_text(item); }

}  // namespace

KindResult<FieldColumns> record_field_columns(const Item& record) {
  std::vector<KeyedEntry> entries = TRY(keyed_entries(record));
  FieldColumns out;
  for (const KeyedEntry& e : entries) {
    // The frame must be known before any field is filled, hence two passes: with a = 5 ahead of b
    // = 1 2 3, the frame is 3 and a becomes 5 5 5.
    if (!spreads(e.item)) continue;
    const Dims& d = e.item.as_array().dims();
    out.frame = d;
    out.count = TRY(dims_product_checked(d));
    break;
  }
  out.fields.reserve(entries.size());
  for (KeyedEntry& e : entries) {
    FieldColumn column{std::move(e.key), {}};
    if (spreads(e.item)) {
      if (e.item.as_array().dims() != out.frame) return kind_error(ErrorCode::Length);
      column.items = value_ravel_items(e.item);
    } else {
      column.items.assign(size_t(out.count), e.item);
    }
    out.fields.push_back(std::move(column));
  }
  return out;
}

std::expected<std::vector<std::optional<std::vector<Item>>>, Text> record_field_positions(
    std::span<const FieldColumn> fields, std::span<const std::string_view> names, size_t used) {
  std::vector<std::optional<std::vector<Item>>> slots(used);
  for (const FieldColumn& f : fields) {
    // The size of names marks "not found"; a null key matches no name and so ends up as the
    // failure too.
    size_t at = names.size();
    for (size_t i = 0; i < names.size(); i++)
      if (f.key && f.key->text == names[i]) {
        at = i;
        break;
      }
    if (at == names.size()) return std::unexpected(f.key);
    // With names a b c and used 2, a field c is accepted and dropped, while a field d fails.
    if (at < used) slots[at] = f.items;
  }
  return slots;
}

KindResult<Item> keyed_record_from_fields(std::span<const std::string_view> names, const Dims& frame,
                                          std::vector<std::optional<std::vector<Item>>> columns,
                                          std::span<const Item> fills) {
  KV_CHECK(columns.size() == names.size() && fills.size() == names.size(), "a column and a fill for every name");
  const uint64_t count = TRY(dims_product_checked(frame));
  std::vector<Text> keys;
  std::vector<Item> values;
  for (size_t i = 0; i < names.size(); i++) {
    keys.push_back(make_text(names[i]));
    // The column is moved out, so each slot can be read once.
    std::vector<Item> items = columns[i] ? std::move(*columns[i]) : std::vector<Item>(size_t(count), fills[i]);
    values.push_back(TRY(value_from_items(frame, std::move(items), fills[i])));
  }
  return keyed_vector_from_items(std::move(keys), std::move(values));
}

KindResult<Item> array_with_text_fill(const Dims& dims, std::vector<Item> items) {
  return value_from_items(dims, std::move(items), text_to_char_vector(""));
}

}  // namespace kavrel
