// Results as the primitive tests compare them: the store kind, the shape and
// the items ("u8 2,3,:<0ₓ 1ₓ …>", a vector without its dimension), or an
// error's kind and message ("RANK grade needs …").
#pragma once

#include <string>

#include "array/array.hpp"
#include "base/utf8.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"
#include "shape_text.hpp"

namespace kavrel::test {

inline std::string store_kind_name(const Array& a) {
  switch (a.store().kind()) {
    case StorageKind::U8: return "u8";
    case StorageKind::I16: return "i16";
    case StorageKind::I32: return "i32";
    case StorageKind::I64: return "i64";
    case StorageKind::Boolean: return "bool";
    case StorageKind::I64Sentinel: return "i64s";
    case StorageKind::Float: return "f64";
    case StorageKind::Complex: return "c64";
    case StorageKind::Character: return "char";
    case StorageKind::Mixed: break;
  }
  return "mixed";
}

inline std::string kinded(const Item& it) {
  if (it.is_number()) return number_text(it);
  if (it.is(Tag::Char)) {
    std::string s = "'";
    append_utf8(s, it.as_char());
    return s + "'";
  }
  if (!it.is(Tag::Array)) return "?";
  std::string s = store_kind_name(it.as_array()) + " " + shape_prefix(value_dims(it)) + "<";
  for (size_t i = 0; i < value_count(it); ++i) s += (i ? " " : "") + kinded(value_ravel_item(it, i));
  return s + ">";
}

inline std::string error_text(const EvalError& e) { return std::string(error_code_name(e.kind.code())) + " " + e.message; }

inline std::string kinded(const RunResult& r) {
  if (r.error) return error_text(*r.error);
  return r.value ? kinded(*r.value) : "none";
}

inline std::string kinded(const Result<Item>& r) { return r ? kinded(*r) : error_text(r.error()); }

struct KindCase {
  const char* source;
  const char* expected;
};

// Each program in a fresh session.
inline void run_kind_cases(std::span<const KindCase> cases) {
  for (const KindCase& c : cases) {
    auto s = session_new();
    EXPECT_EQ(kinded(run_source(*s, c.source, RunOptions{})), c.expected) << c.source;
  }
}

}  // namespace kavrel::test
