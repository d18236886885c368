// The report's texts in the user's language, from the page's catalogues
// (ui/lang/), embedded at build time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::report {

enum class Lang { zh, en };

// "zh" or "en"; anything else is neither.
std::optional<Lang> parse_lang(std::string_view name);

// The text of `key` in `lang` (the Chinese one where the language lacks it;
// the key itself where both do).
std::string text(Lang lang, std::string_view key);

}  // namespace tw::report
