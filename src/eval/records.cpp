#include "eval/records.hpp"

#include "array/keys.hpp"

namespace kavrel {

KindResult<Item> keyed_vector_new(std::vector<RecordEntry> entries) {
  const uint64_t n = entries.size();
  std::vector<Text> keys;
  std::vector<Item> items;
  keys.reserve(n);
  items.reserve(n);
  for (RecordEntry& e : entries) {
    keys.push_back(std::move(e.key));
    items.push_back(std::move(e.item));
  }
  Ref<AxisKeys> axis = TRY(axis_keys_new(std::move(keys)));
  Item built = n == 0 ? TRY(array_empty({0}, Item::integer(0), false)) : TRY(array_from_items({n}, std::move(items)));
  Shape shape = TRY(shape_set_axis_keys(Shape(Dims{n}), {std::move(axis)}));
  return array_item_with_shape(std::move(shape), built.as_array().storage);
}

KindResult<std::vector<RecordEntry>> keyed_parts(const Item& value) {
  if (value_rank(value) != 1) return kind_error(ErrorCode::Rank);
  const Array& a = value.as_array();
  const AxisInfo* info = a.axis_info();
  const AxisKeys* keys = info && !info->keys.empty() ? info->keys[0].get() : nullptr;
  std::vector<RecordEntry> out;
  if (a.count() == 0) return out;
  if (!keys) return kind_error(ErrorCode::Domain);
  out.reserve(a.count());
  for (size_t i = 0; i < a.count(); ++i) out.push_back(RecordEntry{keys->keys[i], item_at(a.store(), i)});
  return out;
}

}  // namespace kavrel
