/*
 * Draws a function's parts as an indented tree, one line for each node, parents before their
 * parts.
 */
#include "display/trees.hpp"

namespace kavrel {

void draw_tree(const FunctionParts& node, const std::string& prefix, std::string_view branch,
               std::string_view child_prefix, std::vector<std::string>& lines) {
  std::string line = prefix;
  line += branch;
  for (char c : node.label) {
    if (c == '\n') line += " ⋄ ";
    else line += c;
  }
  lines.push_back(std::move(line));
  // `branch` leads this node's line and `child_prefix` the lines below it: │ runs on past a node
  // with later siblings, blanks follow the last.
  const std::string next = prefix + std::string(child_prefix);
  for (size_t i = 0; i < node.parts.size(); i++) {
    const bool last = i + 1 == node.parts.size();
    draw_tree(node.parts[i], next, last ? "└─ " : "├─ ", last ? "   " : "│  ", lines);
  }
}

std::string function_tree_text(const FunctionParts& parts) {
  std::vector<std::string> lines;
  draw_tree(parts, "", "", "", lines);
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace kavrel
