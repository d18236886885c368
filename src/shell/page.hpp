// The page packed into the executable, and how a shell serves it: the
// style nonce put in, the shell's own script injected, and the content
// security policy that admits exactly those scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tw::shell {

struct EmbeddedScript {
    std::string name;
    std::string_view text;
    std::string sha256;  // Base64
};

struct PageAssets {
    std::string_view page_brotli;
    size_t page_size = 0;
    std::string page_script_hash;  // Base64 SHA-256 of the page's inline script
    std::vector<EmbeddedScript> scripts;
};

// Generated at build time.
PageAssets page_assets();

// The page as stored, decompressed.
Result<std::string> decompress_page(const PageAssets& assets);
// The page with its style nonce in place and `injected` as a script at the
// start of its head, after `head_extra` (markup of the shell's own).
std::string page_for_response(const std::string& page, std::string_view nonce, std::string_view injected,
                              std::string_view head_extra = {});
// The policy: the page's sources, then the hashes of the page's script and
// the injected script in script-src, and the nonce for style elements.
// `self_source` is the shell's own origin or scheme.
std::string content_security_policy(std::string_view self_source, std::string_view page_hash,
                                    std::string_view injected_hash, std::string_view nonce);
// A nonce for one response: 128 random bits in Base64.
Result<std::string> fresh_nonce();
std::string base64(std::string_view bytes);
const EmbeddedScript* find_script(const PageAssets& assets, std::string_view name);

}  // namespace tw::shell
