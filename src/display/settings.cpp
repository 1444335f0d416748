/*
 * Passes the settings on to the source form, edges as its keep.
 */
#include "display/settings.hpp"

#include "display/source_form.hpp"

namespace kavrel {

SourceContext DisplaySettings::source_context() const { return SourceContext{limit, edges, *this, prec, column_budget}; }

}  // namespace kavrel
