/*
 * Turns single values into display text by way of their source forms, with the precision as the
 * only display setting passed on, for numbers alone.
 */
#include "display/display_text.hpp"

#include "display/labels.hpp"
#include "display/source_form.hpp"
#include "number/text.hpp"

namespace kavrel {

std::string number_display_text(const DisplaySettings& settings, const Item& number) {
  SourceContext ctx;
  ctx.prec = settings.prec;
  return number_to_source(ctx, number);
}

std::string fmt_function_value(const FunctionValue& f) { return "⟨" + function_to_source(f) + "⟩"; }
std::string fmt_operator_value(const OperatorValue& o) { return operator_glyph(o); }

}  // namespace kavrel
