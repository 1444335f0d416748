/*
 * Gathers output pieces in a thread-local list. Taking them empties the list, so kind 2 text left
 * out of one result is gone for the next.
 */
#include "j/captured_output.hpp"

#include <utility>

namespace kavrel {

std::vector<JOutputPiece>& j_output_pieces() {
  thread_local std::vector<JOutputPiece> pieces;
  return pieces;
}

void j_output_capture(int kind, std::string text) { j_output_pieces().push_back({kind, std::move(text)}); }

std::string j_output_take(bool every_kind) {
  std::vector<JOutputPiece> pieces = std::exchange(j_output_pieces(), {});
  std::string out;
  for (const JOutputPiece& p : pieces)
    if (every_kind || p.kind != 2) out += p.text;
  return out;
}

}  // namespace kavrel
