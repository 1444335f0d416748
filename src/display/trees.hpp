// Function values drawn as trees of their parts.
#pragma once

#include <string>
#include <vector>

#include "display/labels.hpp"

namespace kavrel {

// Appends the node's line (prefix, branch, label with line feeds as " ⋄ ") and then its children's.
void draw_tree(const FunctionParts& node, const std::string& prefix, std::string_view branch,
               std::string_view child_prefix, std::vector<std::string>& lines);
// The tree's lines joined by line feeds, no final one.
std::string function_tree_text(const FunctionParts& parts);

}  // namespace kavrel
