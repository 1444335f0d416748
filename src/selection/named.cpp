#include "selection/named.hpp"

#include "array/elements.hpp"

namespace kavrel {

namespace {

bool numeric_store(const Storage& s) {
  switch (s.kind()) {
    case StorageKind::U8:
    case StorageKind::I16:
    case StorageKind::I32:
    case StorageKind::I64:
    case StorageKind::Float: return true;
    default: return false;
  }
}


}  // namespace

KindResult<Selector> selector_from_value(const Item& value) {
  Selector out;
  if (!value.is(Tag::Array)) {
    if (value.is(Tag::Char)) {
      out.kind = Selector::Kind::OneKey;
      out.keys.push_back(*value_as_text(value));
    }
    return out;
  }
  const Array& a = value.as_array();
  if (numeric_store(a.store())) return out;
  if (a.rank() == 1 && a.store().variant() == StoreVariant::Character) {
    out.kind = Selector::Kind::OneKey;
    out.keys.push_back(*value_as_text(value));
    return out;
  }
  const size_t n = a.count();
  std::vector<Text> keys;
  keys.reserve(n);
  bool some_text = false, all_text = true;
  for (size_t i = 0; i < n; ++i) {
    std::optional<Text> t = value_as_text(value_ravel_item(value, i));
    if (t) {
      some_text = true;
      keys.push_back(std::move(*t));
    } else {
      all_text = false;
    }
  }
  if (!some_text) return out;
  if (!all_text) return kind_error(ErrorCode::Domain);
  out.kind = Selector::Kind::Keys;
  out.keys = std::move(keys);
  out.dims = a.dims();
  return out;
}

Result<Item> named_selection(const Item& selector, const Item& y, size_t k, const CallContext& ctx) {
  return named_selection(selector, y, k, ctx.span);
}

Result<Item> named_selection(const Item& selector, const Item& y, size_t k, const SourceSpan& span) {
  KindResult<Selector> sel = selector_from_value(selector);
  if (!sel) return fail(span, sel.error(), "invalid axis selector");
  if (sel->kind == Selector::Kind::Plain) return selector;
  const AxisInfo* info = y.is(Tag::Array) ? y.as_array().axis_info() : nullptr;
  const AxisKeys* table = info && k < info->keys.size() ? info->keys[k].get() : nullptr;
  if (!table) return fail(span, ErrorCode::Index, "axis has no keys");
  Buf<int64_t> positions(sel->keys.size());
  for (const Text& key : sel->keys) {
    std::optional<uint64_t> p = table->find(key->text);
    if (!p) return fail(span, ErrorCode::Index, "missing key: " + key->text);
    positions.push_back(int64_t(*p));
  }
  if (sel->kind == Selector::Kind::OneKey) return Item::integer(positions[0]);
  KindResult<Item> out = array_from_i64s(std::move(sel->dims), std::move(positions));
  if (!out) return fail(span, out.error(), "invalid named selector");
  return std::move(*out);
}

}  // namespace kavrel
