// Selection through functions and selective assignment: which positions of a
// named array an expression takes, and replacing the items there.
#pragma once

#include <optional>
#include <utility>

#include "eval/assign.hpp"

namespace kavrel {

// The selection after a selecting call, and whether it stands for an array
// of selected items (true) or one item picked out (false).
struct SelectionStep {
  Item selection;
  bool array = true;
};

bool is_selecting_function(const FunctionValue& f, bool dyadic);
// Nothing when f does not only select or rearrange.
Result<std::optional<SelectionStep>> apply_in_selection(Session& s, const Ref<FunctionValue>& f,
                                                        const std::optional<Item>& left, const Item& selection,
                                                        const std::optional<Item>& values, bool array,
                                                        const SourceSpan& span);

// (sel A)←Y, or (sel A) f←Y when f is given.
Result<void> selective_assign(Session& s, Nodes run, Ref<FunctionValue> f, Outcome value);

// The structural reading of f⌾g: Y with the positions that g selects from
// it replaced by the items of v (a position selected twice must get matching
// values); none when g does not only select.
Result<std::optional<Item>> under_selection(Session& s, const Ref<FunctionValue>& g, const Item& y, const Item& v,
                                            const SourceSpan& span);

// The labelled copy: the array's shape holding 1 + each ravel position, so
// that the fill a selection introduces (0) stays apart from every label.
Item labelled_copy(const Item& array);

}  // namespace kavrel
