// The output the J session produced, kept per thread until the bridge takes it.
// The J engine itself is not built here; this holds only its captured pieces.
#pragma once

#include <string>
#include <vector>

namespace kavrel {

struct JOutputPiece {
  int kind;  // the engine's output type; kind 2 is left out of ordinary output
  std::string text;
};

// The pieces captured on this thread since they were last taken.
std::vector<JOutputPiece>& j_output_pieces();
// What the engine's output callback does with one piece.
void j_output_capture(int kind, std::string text);
// The captured pieces joined into one text, kind 2 only when every kind is asked
// for; the list is left empty.
std::string j_output_take(bool every_kind);

}  // namespace kavrel
