/*
 * Turns the Brotli-packed page into the HTML a shell serves. decompress_page unpacks it,
 * page_for_response copies it for one response with a nonce in place and the shell's markup and
 * script put into its head, and content_security_policy builds the matching header. The same nonce
 * string, from fresh_nonce, must go into both the page and the policy, or the page's style
 * elements are refused. base64 and find_script are small helpers for the nonce and for picking an
 * embedded script by name.
 */
#include "shell/page.hpp"

#include <brotli/decode.h>

#include "platform/random.hpp"

namespace tw::shell {

Result<std::string> decompress_page(const PageAssets& assets) {
    // The buffer is sized to the recorded unpacked size; the decoder writes at most that many
    // bytes and leaves the count it wrote in `size`.
    std::string out(assets.page_size, '\0');
    size_t size = out.size();
    const auto status = BrotliDecoderDecompress(assets.page_brotli.size(),
                                                reinterpret_cast<const uint8_t*>(assets.page_brotli.data()),
                                                &size, reinterpret_cast<uint8_t*>(out.data()));
    // A short result also fails, so a page shorter than recorded is never served with trailing NUL
    // bytes.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != assets.page_size)
        return fail("the packed page is corrupt");
    return out;
}

std::string page_for_response(const std::string& page, std::string_view nonce, std::string_view injected,
                              std::string_view head_extra) {
    std::string out;
    out.reserve(page.size() + injected.size() + head_extra.size() + 64);
    const std::string placeholder = "__TW_STYLE_NONCE__";
    // Only the first placeholder is replaced; the page is copied in at most three runs around the
    // head tag and the placeholder, with `pos` marking how far copying got.
    const size_t at = page.find(placeholder);
    const size_t head = page.find("<head>");
    size_t pos = 0;
    auto copy_to = [&](size_t until) {
        out.append(page, pos, until - pos);
        pos = until;
    };
    // Injection needs a head tag before the placeholder, because copy_to only moves forward;
    // otherwise, or with nothing to inject, the page is copied unchanged apart from the nonce.
    if (head != std::string::npos && (!injected.empty() || !head_extra.empty()) &&
        (at == std::string::npos || head < at)) {
        // 6 is the length of "<head>", so the additions land right after the opening tag:
        // head_extra first, then the script.
        copy_to(head + 6);
        out.append(head_extra);
        if (!injected.empty()) out.append("<script>").append(injected).append("</script>");
    }
    if (at != std::string::npos) {
        copy_to(at);
        out.append(nonce);
        // Skips the placeholder's own text so it is not copied with the rest of the page.
        pos += placeholder.size();
    }
    out.append(page, pos, std::string::npos);
    return out;
}

std::string content_security_policy(std::string_view self_source, std::string_view page_hash,
                                    std::string_view injected_hash, std::string_view nonce) {
    const std::string self(self_source);
    std::string csp = "default-src * 'unsafe-inline' 'unsafe-eval' data: blob: " + self + " asset:; ";
    csp += "script-src * 'unsafe-inline' 'unsafe-eval' 'self' 'sha256-" + std::string(page_hash) + "'";
    // An empty injected hash adds no entry, so a shell without a script of its own lists only the
    // page's hash.
    if (!injected_hash.empty()) csp += " 'sha256-" + std::string(injected_hash) + "'";
    csp += "; connect-src * 'self' http: https: " + self + " ipc: asset:; ";
    // Style elements need the per-response nonce; style attributes keep
    // following default-src.
    csp += "style-src-elem 'self' 'nonce-" + std::string(nonce) + "'";
    return csp;
}

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of 3 bytes yields 4 characters; 16 nonce bytes give 6 groups and so 24
    // characters.
    out.reserve(4 * ((bytes.size() + 2) / 3));
    size_t i = 0;
    // Full groups: three bytes form a 24-bit value, read as four 6-bit digits from the top.
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kDigits[(v >> shift) & 63]);
    }
    // One or two trailing bytes are zero-padded and end in '='. For example, "ab" gives 0x616200,
    // digits 24, 22 and 8, then "=", so the output is "YWI=".
    if (const size_t rest = bytes.size() - i; rest > 0) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kDigits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Result<std::string> fresh_nonce() {
    // A failure of the random source is returned as the error, so no nonce is produced without
    // random bytes.
    auto bytes = platform::random_bytes(16);
    if (!bytes) return std::move(bytes).take_error();
    return base64(*bytes);
}

const EmbeddedScript* find_script(const PageAssets& assets, std::string_view name) {
    // Linear search: the first script with that name wins, and nullptr means no script has it.
    for (const EmbeddedScript& s : assets.scripts)
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace tw::shell
