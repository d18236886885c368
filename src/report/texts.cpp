/*
 * Looks up report texts in catalogues that are read from scripts embedded at build time, one per
 * language.
 */
#include "report/texts.hpp"

#include <map>

#include "json/reader.hpp"

namespace tw::report {

std::string_view embedded_catalogue_zh();
std::string_view embedded_catalogue_en();

namespace {

using Catalogue = std::map<std::string, std::string, std::less<>>;

// A catalogue is a script that assigns one JSON object of texts
// ("TEXTS.zh = {…};"): the object is read, the script around it left.
Catalogue read_catalogue(std::string_view script) {
    Catalogue texts;
    const size_t assignment = script.find("\nTEXTS.");
    // The search for the brace starts at the assignment when there is one, else at the script's
    // start. The object ends at the script's last closing brace.
    const size_t open = script.find('{', assignment == std::string_view::npos ? 0 : assignment);
    const size_t close = script.rfind('}');
    // A script without an object, or one that fails to parse, yields an empty catalogue. Every
    // lookup then falls through to Chinese or to the key.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return texts;
    std::string object(script.substr(open, close - open + 1));
    json::Document d;
    if (!json::open_document(d, object)) return texts;
    auto root = json::root_value(d);
    if (!root) return texts;
    (void)json::for_each_field(*root, "a map", [&](std::string_view key, json::od::value v) -> Result<void> {
        // Values that are not strings are skipped.
        if (auto s = json::read_string(v)) texts.emplace(std::string(key), std::move(*s));
        return {};
    });
    return texts;
}

const Catalogue& catalogue(Lang lang) {
    // Each catalogue is parsed once, on first use.
    static const Catalogue zh = read_catalogue(embedded_catalogue_zh());
    static const Catalogue en = read_catalogue(embedded_catalogue_en());
    return lang == Lang::en ? en : zh;
}

}  // namespace

std::optional<Lang> parse_lang(std::string_view name) {
    if (name == "zh") return Lang::zh;
    if (name == "en") return Lang::en;
    return std::nullopt;
}

std::string text(Lang lang, std::string_view key) {
    for (const Catalogue* c : {&catalogue(lang), &catalogue(Lang::zh)})
        if (auto it = c->find(key); it != c->end()) return it->second;
    return std::string(key);
}

}  // namespace tw::report
