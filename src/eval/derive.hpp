// Building function values: every node goes through derive_function, which
// checks and normalises operator operands and fills the frame level and the
// late-bound flag; and the small operations on function values that the
// operators rely on.
#pragma once

#include "eval/session.hpp"

namespace kavrel {

// Takes over a node made by one of the FunctionValue factories (held once)
// and gives the checked, shared node; errors are made at the span.
Result<Ref<FunctionValue>> derive_function(Ref<FunctionValue> node, const SourceSpan& span);

// A⍨: the function whose result is a copy of A whatever its arguments.
Ref<FunctionValue> constant_function(Item a);


// The position an agenda index names among n cases (negative from the end).
Result<size_t> agenda_index(const Item& index, size_t n, const SourceSpan& span);

Result<Ref<FunctionValue>> inverse_function(const Ref<FunctionValue>& f, const SourceSpan& span);
// A function operand is that function; an array A becomes A⍨.
Result<Ref<FunctionValue>> function_from_operand(const Operand& operand, const SourceSpan& span);
Outcome operand_to_outcome(const Operand& operand);
Operand operand_from_outcome(Outcome o);  // a function or a value outcome
bool drops_items(const FunctionValue& f, bool dyadic);

// Applies an operator value (a glyph, a dfn operator, or either with its
// right operand bound) to its left operand.
Result<Ref<FunctionValue>> derive_from_operator(const OperatorValue& op, Operand left, const SourceSpan& span);
// The same with the right operand given separately (absent for none), with
// the valence of the operator checked first.
Result<Ref<FunctionValue>> derive_from_operator_value(const Ref<OperatorValue>& op, Operand left, Operand right,
                                                      const SourceSpan& span);

// Whether a primitive's monadic form applied to the whole argument serves
// f⍤rank: it works cell by cell and its cells are at most rank.
bool rank_fits_primitive(PrimitiveCode code, uint64_t rank) noexcept;
// The inverse of f, or of f⍨ for the commuted form.
Result<Ref<FunctionValue>> inverse_or_commuted_inverse(const Ref<FunctionValue>& f, bool commuted,
                                                       const SourceSpan& span);

}  // namespace kavrel
