// The glyph vocabulary: one constant table of primitives and one of operators,
// each made from its list (symbols/primitive_list.inc, operator_list.inc),
// read by the tokenizer, the evaluator, the scalar dispatch, display and help.
// It names no row (symbols/enums.hpp does), so a new row leaves its includers be.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "symbols/codes.hpp"

namespace kavrel {

inline constexpr uint8_t RANK_UNBOUNDED = 255;

struct ReductionIdentity {
  enum class Kind : uint8_t { None, Integer, Boolean, PlusInfinity, MinusInfinity, NoCellsLast, NoCellsFirst };
  Kind kind = Kind::None;
  uint8_t value = 0;  // for Integer and Boolean
  friend bool operator==(ReductionIdentity, ReductionIdentity) = default;
};

struct MonadicInfo {
  std::string_view name;
  uint8_t rank;
  bool cellwise;
  bool pervasive;
  bool axis;
};

struct DyadicInfo {
  std::string_view name;
  ReductionIdentity identity;
  uint8_t left_rank;
  uint8_t right_rank;
  bool pervasive;
  bool axis;
};

struct PrimitiveInfo {
  std::string_view glyph;
  std::string_view name;
  std::string_view aliases;  // space-separated, may be empty
  std::optional<MonadicInfo> monadic;
  std::optional<DyadicInfo> dyadic;
};

// The row of a valid code; an invalid code is an internal fault.
const PrimitiveInfo& primitive_metadata(PrimitiveCode code);
bool primitive_code_valid(PrimitiveCode code) noexcept;
// Whether the codes of this id tell apart several primitives (+ - × ÷ share id 0).
bool primitive_id_has_variants(uint8_t id) noexcept;
// Every valid code in table order (1.6 included).
std::span<const PrimitiveCode> primitive_codes() noexcept;
// The code written with this glyph (○ gives 1.5; nothing gives 1.6).
std::optional<PrimitiveCode> primitive_by_glyph(char32_t ch) noexcept;

// Operand acceptance codes of OperatorInfo.
inline constexpr uint8_t OPERAND_NONE = 255;
inline constexpr uint8_t OPERAND_FUNCTION = 0;
inline constexpr uint8_t OPERAND_ARRAY = 1;
inline constexpr uint8_t OPERAND_EITHER = 2;

struct OperatorInfo {
  std::string_view glyph;  // empty for superscripts
  std::string_view name;
  std::string_view aliases;
  uint8_t right_operand;
  uint8_t left_operand;
};

OperatorInfo operator_metadata(OperatorCode op) noexcept;
// Monadic operators take no right operand (grammatical category 3, else 4).
inline bool operator_is_monadic(OperatorKind k) noexcept {
  return operator_metadata(OperatorCode{k, 0}).right_operand == OPERAND_NONE;
}
std::optional<OperatorCode> operator_kind_from_glyph(char32_t ch) noexcept;

}  // namespace kavrel
