// The SVG text of a canvas: one document of whole-pixel coordinates, colours
// as #rrggbb with their opacity apart, and texts in sans-serif.
#pragma once

#include <string>

#include "plot/chart.hpp"

namespace kavrel {

std::string svg_document(const Canvas& canvas);

}  // namespace kavrel
