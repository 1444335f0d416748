/*
 * Builds key lists and pairs the entries of two: present keys match by text through the index,
 * absent ones by order of occurrence.
 */
#include "array/keys.hpp"

#include "array/key_lists.hpp"

namespace kavrel {

KindResult<Ref<AxisKeys>> axis_keys_new(std::vector<Text> keys) {
  std::optional<Ref<AxisKeys>> k = axis_keys_from_texts(std::move(keys));
  if (!k) return kind_error(ErrorCode::Domain);
  return std::move(*k);
}

void axis_keys_push(AxisKeys& keys, Text key) {
  KV_CHECK(keys.refs.load(std::memory_order_acquire) == 1, "growing a shared key list");
  uint64_t pos = keys.keys.size();
  // Must precede the move, which gives key away; insert's result is ignored, so the caller must
  // ensure the key is new.
  if (key) keys.index.insert(std::string_view(key->text), pos);
  keys.keys.push_back(std::move(key));
}

std::vector<std::optional<uint64_t>> axis_keys_map_positions(const AxisKeys& a, std::span<const Text> b) {
  std::vector<std::optional<uint64_t>> out;
  out.reserve(b.size());
  size_t next_absent = 0;  // where the search for a's next absent entry resumes
  for (const Text& key : b) {
    if (key) {
      out.push_back(a.index.find(key->text));
      continue;
    }
    while (next_absent < a.keys.size() && a.keys[next_absent]) next_absent++;
    if (next_absent < a.keys.size()) {
      // Stepping past the entry uses it once: a = [absent, x, absent] against three absent entries
      // gives 0, 2, none.
      out.push_back(next_absent++);
    } else {
      out.push_back(std::nullopt);
    }
  }
  return out;
}

KindResult<std::vector<uint64_t>> axis_keys_positions(const AxisKeys& a, const AxisKeys& b, bool subset) {
  // With equal lengths and unique keys, finding every partner makes the result a permutation of
  // a's positions.
  if (!subset && a.size() != b.size()) return kind_error(ErrorCode::Length);
  std::vector<std::optional<uint64_t>> map = axis_keys_map_positions(a, b.keys);
  std::vector<uint64_t> out;
  out.reserve(map.size());
  for (const std::optional<uint64_t>& p : map) {
    if (!p) return kind_error(subset ? ErrorCode::Index : ErrorCode::Length);
    out.push_back(*p);
  }
  return out;
}

// The index holds present keys only, so the difference is the absent entries.
static size_t absent_count(const AxisKeys& k) { return k.keys.size() - k.index.size(); }

KindResult<Ref<AxisKeys>> axis_keys_union(const Ref<AxisKeys>& a, const Ref<AxisKeys>& b) {
  if (a == b) return a;
  if (a->size() == b->size()) {
    bool same = true;
    for (size_t i = 0; i < a->size() && same; i++) same = texts_equal(a->keys[i], b->keys[i]);
    if (same) return a;
  }
  // key_union drops b's absent entries, so the counts must agree: [x, absent] with [absent, y]
  // gives [x, absent, y].
  if (absent_count(*a) != absent_count(*b)) return kind_error(ErrorCode::Length);
  return axis_keys_new(key_union(*a, *b));
}

}  // namespace kavrel
