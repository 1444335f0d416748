// Record entries turned into plot tick marks and into the names of a scope.
#pragma once

#include <string>
#include <vector>

#include "eval/records.hpp"
#include "eval/session.hpp"

namespace kavrel {

struct TickMark {
  double position;  // in the axis's drawing coordinates: log10 of the value on a log axis
  std::string label;
};

// One mark per entry in order; the first entry that is not a real number, or
// not positive on a log axis, is the error and nothing else is kept.
Result<std::vector<TickMark>> ticks_from_entries(std::vector<RecordEntry> entries, bool log_scale,
                                                 const SourceSpan& span);

// Each keyed entry binds its key to its item (a function as a function); a
// later key replaces an earlier one; entries without a key add nothing.
void scope_names_from_entries(std::vector<RecordEntry> entries, NameMap& names);

}  // namespace kavrel
