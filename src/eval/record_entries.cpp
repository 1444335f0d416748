/*
 * Consumes record entries taken by value, resetting each one once it is used, so that the list
 * does not hold on to items already dealt with.
 */
#include "eval/record_entries.hpp"

#include <cmath>

#include "eval/outcome.hpp"
#include "number/convert.hpp"

namespace kavrel {

Result<std::vector<TickMark>> ticks_from_entries(std::vector<RecordEntry> entries, bool log_scale,
                                                 const SourceSpan& span) {
  std::vector<TickMark> marks;
  marks.reserve(entries.size());
  for (RecordEntry& e : entries) {
    double v = TRY(item_as_real(e.item, span));
    if (log_scale) {
      // NaN and both zeros fail here too.
      if (!(v > 0)) return std::unexpected(make_error(span, ErrorCode::Domain, "log scales need positive values"));
      v = std::log10(v);
    }
    // The label is copied out before the entry is reset; an entry without a key gets an empty one.
    marks.push_back(TickMark{v, e.key ? e.key->text : std::string()});
    e = RecordEntry{};
  }
  return marks;
}

void scope_names_from_entries(std::vector<RecordEntry> entries, NameMap& names) {
  for (RecordEntry& e : entries) {
    // Names that the map held before the call are replaced as well.
    if (e.key) names.insert_or_assign(e.key->text, outcome_to_value(std::move(e.item)));
    e = RecordEntry{};
  }
}

}  // namespace kavrel
