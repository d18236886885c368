// Texts made ready for the reader without including it: a caller that only
// hands text on needs none of the parser's headers.
#pragma once

#include <string>
#include <vector>

namespace tw::json {

// One text of `pieces` in order. Joined pieces get the room the parser
// reads past its end, so that reading them never copies them again; each
// piece is freed as soon as it is copied, so that the pieces and the text
// together hold the text's size once. A single piece is handed on as it is.
std::string padded_text(std::vector<std::string> pieces);

}  // namespace tw::json
