// Texts made ready for the reader without including it: a caller that only
// hands text on needs none of the parser's headers.
#pragma once

#include <string>
#include <vector>

namespace tw::json {

// One text of `pieces` in order, with the room the parser reads past its
// end, so that reading it never copies it. Each piece is freed as soon as it
// is copied: the pieces and the text together hold the text's size once.
std::string padded_text(std::vector<std::string> pieces);

}  // namespace tw::json
