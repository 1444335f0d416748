// The code types of primitives and operators, without their rows: what a
// header needs to carry a code. A header that names a row (prim::take,
// OperatorKind::Each) includes symbols/enums.hpp instead, and rebuilds with
// the lists.
#pragma once

#include <cstdint>

namespace kavrel {

struct PrimitiveCode {
  uint8_t id = 0;
  uint8_t variant = 0;
  friend bool operator==(PrimitiveCode, PrimitiveCode) = default;
  // One number per code, for switch statements: case prim::take.key().
  constexpr uint16_t key() const noexcept { return uint16_t(id << 8 | variant); }
};

// The kinds are the rows of symbols/operator_list.inc (symbols/enums.hpp);
// the value-initialised kind is the first row.
enum class OperatorKind : uint8_t;

// Which of / ⌿ \ ⍀: a reduction or a scan, along the last axis or the first.
struct FoldForm {
  bool scan : 1 = false;
  bool first_axis : 1 = false;
  friend bool operator==(FoldForm, FoldForm) = default;
};
// The four in glyph-table order: / ⌿ \ ⍀.
inline constexpr FoldForm FOLD_FORMS[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// An operator value's identity: its kind and the payload the table rows depend on.
struct OperatorCode {
  // Superscript payloads.
  enum class Super : uint8_t { Integer = 0, Transpose = 1, Unique = 2 };

  OperatorKind kind{};
  uint8_t flags = 0;  // Superscript: a Super code
  FoldForm fold;      // Fold

  constexpr OperatorCode(OperatorKind k = OperatorKind{}, uint8_t f = 0) noexcept : kind(k), flags(f) {}
  constexpr OperatorCode(OperatorKind k, uint8_t f, FoldForm form) noexcept : kind(k), flags(f), fold(form) {}
  static constexpr OperatorCode of_fold(FoldForm form) noexcept;  // symbols/enums.hpp
  friend bool operator==(OperatorCode, OperatorCode) = default;
};

}  // namespace kavrel
