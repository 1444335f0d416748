// What the rows of the primitive and operator lists make: the constants of
// prim:: and the kinds of OperatorKind. Included where a row is named, so a
// new row rebuilds those files and not every file that carries a code.
#pragma once

#include <iterator>

#include "symbols/codes.hpp"

namespace kavrel {

// Every primitive by name: prim::reshape, prim::times ... (symbols/primitive_list.inc).
namespace prim {
#define KV_PRIMITIVE(constant, id, variant, ...) inline constexpr PrimitiveCode constant{id, variant};
#include "symbols/primitive_list.inc"
#undef KV_PRIMITIVE
}  // namespace prim

// Every operator by kind (symbols/operator_list.inc).
enum class OperatorKind : uint8_t {
#define KV_OPERATOR(kind, ...) kind,
#include "symbols/operator_list.inc"
#undef KV_OPERATOR
};
// Every kind in list order.
inline constexpr OperatorKind OPERATOR_KINDS[] = {
#define KV_OPERATOR(kind, ...) OperatorKind::kind,
#include "symbols/operator_list.inc"
#undef KV_OPERATOR
};
inline constexpr unsigned OPERATOR_KIND_COUNT = std::size(OPERATOR_KINDS);
static_assert(OPERATOR_KINDS[0] == OperatorKind{}, "OperatorCode's default kind is the first row");

constexpr OperatorCode OperatorCode::of_fold(FoldForm form) noexcept { return {OperatorKind::Fold, 0, form}; }

}  // namespace kavrel
