// A connection's HTTP requests: the page, the hand-over address, the icon,
// and the upgrade to a tab's WebSocket (protocol.md).
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <boost/beast/websocket.hpp>
#include <optional>

#include "shell/browser/limits.hpp"
#include "shell/browser/server_state.hpp"
#include "shell/page.hpp"

namespace tw::shell {
namespace {

namespace websocket = beast::websocket;

constexpr const char* kTextType = "text/plain; charset=utf-8";

// Turns Beast's string view into a standard one over the same bytes, without copying.
std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether Accept-Encoding admits Brotli ("br", without "q=0").
bool accepts_brotli(std::string_view header) {
    // Walks the comma-separated items; only the first item whose name is exactly "br" decides.
    while (!header.empty()) {
        const size_t comma = header.find(',');
        std::string_view item = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const size_t semi = item.find(';');
        if (trim(item.substr(0, semi)) != "br") continue;
        if (semi == std::string_view::npos) return true;
        std::string_view q = trim(item.substr(semi + 1));
        // A q of zero refuses: "br;q=0" and "br;q=0.00" give false, while "br;q=0.5" gives true
        // because '5' is not one of "0.". A parameter that is not q=0 also gives true.
        return !(q.rfind("q=0", 0) == 0 && q.find_first_not_of("0.", 2) == std::string_view::npos);
    }
    return false;
}

std::optional<std::string> brotli(std::string_view text) {
    // The output is sized to the encoder's worst case and shrunk to the real size afterwards;
    // quality 5 in text mode. On failure the caller sends the page uncompressed.
    size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                               reinterpret_cast<const uint8_t*>(text.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(size);
    return out;
}

// ---- HTTP: the page, the hand-over, the upgrade to a tab ----------------

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Impl& s, tcp::socket socket)
        : s_(s), stream_(std::move(socket)), buffer_(limits::kHeaderBytes + limits::kFormBody), slot_(s) {}

    void read() {
        // Each request gets a new parser; one parser reads one message only.
        parser_.emplace();
        parser_->header_limit(limits::kHeaderBytes);
        parser_->body_limit(limits::kFormBody);
        // The timer covers the whole request, from the first byte to the last.
        stream_.expires_after(limits::kRequestTime);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](error_code ec, size_t) { self->on_read(ec); });
    }

private:
    void on_read(error_code ec) {
        if (ec) {
            // Nothing of a request, a closed connection, or one that took
            // too long (its socket is closed already): nothing to answer.
            if (ec == http::error::end_of_stream || ec == beast::error::timeout || !parser_->got_some())
                return;
            const bool head_done = parser_->is_header_done();
            // An overflow after the head was complete can only come from the body.
            if (ec == http::error::body_limit || (ec == http::error::buffer_overflow && head_done))
                return refuse(http::status::payload_too_large, "request refused: the body is larger than " +
                                                                   std::to_string(limits::kFormBody) +
                                                                   " bytes");
            if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
                return refuse(http::status::request_header_fields_too_large,
                              "request refused: the request line and header are larger than " +
                                  std::to_string(limits::kHeaderBytes) + " bytes");
            return refuse(http::status::bad_request, "request refused: malformed request");
        }
        handle(parser_->release());
    }

    void handle(Request req) {
        version_ = req.version();
        // Counts every field, repeats included, because the parser bounds the head's bytes but not
        // the number of fields.
        const size_t fields = static_cast<size_t>(std::distance(req.begin(), req.end()));
        if (fields > limits::kHeaderFields)
            return refuse(
                http::status::request_header_fields_too_large,
                "request refused: more than " + std::to_string(limits::kHeaderFields) + " header fields");
        const std::string host(req[http::field::host]);
        // The Host header must match exactly, port included; a missing Host gives an empty string,
        // which never matches.
        if (std::find(s_.hosts.begin(), s_.hosts.end(), host) == s_.hosts.end())
            return refuse(http::status::misdirected_request, "request refused: unknown host");
        const std::string target(req.target());
        const std::string path = target.substr(0, target.find('?'));
        // A request without Origin, such as a top-level navigation, may go on; any Origin that is
        // present must be this program's own.
        const bool has_origin = req.find(http::field::origin) != req.end();
        const std::string origin(req[http::field::origin]);
        const bool own_origin = std::find(s_.origins.begin(), s_.origins.end(), origin) != s_.origins.end();
        if (has_origin && !own_origin)
            return refuse(http::status::forbidden, "request refused: foreign origin");
        if (req.find(http::field::content_encoding) != req.end())
            return refuse(http::status::unsupported_media_type,
                          "request refused: compressed bodies are not accepted");
        // A chunked request counts as having a body even when the chunks carried nothing.
        const bool has_body = !req.body().empty() || req.chunked();

        if (websocket::is_upgrade(req)) {
            // The upgrade needs an Origin header, and it must be this program's own: a missing
            // Origin is refused here, unlike a plain GET.
            if (path != "/ws" || !own_origin)
                return refuse(http::status::forbidden, "request refused: not a page of this program");
            // Clears the HTTP request timer before the stream is handed on; this session then
            // holds neither the stream nor the slot.
            stream_.expires_never();
            start_tab_session(s_, std::move(stream_), std::move(slot_), req);
            return;
        }
        if (req.method() == http::verb::get) {
            if (has_body)
                return refuse(http::status::bad_request, "request refused: a GET request has no body");
            // The hand-over file leads the browser to /open, with the
            // secret in the address's fragment, which is never sent.
            if (path == "/open" && s_.handover_used) std::exchange(s_.handover_used, nullptr)();
            if (path == "/" || path == "/index.html" || path == "/open")
                return send(s_.page_response(req), true);
            if (path == "/favicon.ico" && !s_.page.icon.empty()) {
                Response res{http::status::ok, version_};
                res.set(http::field::content_type, "image/png");
                // Lets the browser keep the icon for a day (86400 seconds).
                res.set(http::field::cache_control, "max-age=86400");
                res.body() = s_.page.icon;
                return send(std::move(res), true);
            }
            return refuse(http::status::not_found, "not found");
        }
        // POST is an allowed method, but no path answers it.
        if (req.method() == http::verb::post) return refuse(http::status::not_found, "not found");
        Response res =
            text_response(http::status::method_not_allowed, version_, "request refused: method not allowed");
        res.set(http::field::allow, "GET, POST");
        send(std::move(res), false);
    }

    void refuse(http::status status, std::string text) {
        send(text_response(status, version_, std::move(text)), false);
    }

    // After every refusal, and after any request with a body, the
    // connection ends: what follows it is never read as a request.
    void send(Response res, bool keep_alive) {
        // prepare_payload sets Content-Length from the body, so the body must be final before this
        // call.
        res.keep_alive(keep_alive);
        res.prepare_payload();
        auto out = std::make_shared<Response>(std::move(res));
        stream_.expires_after(limits::kWriteTime);
        // The lambda holds `out`, which keeps the response alive until the asynchronous write
        // ends.
        http::async_write(stream_, *out, [self = shared_from_this(), out, keep_alive](error_code ec, size_t) {
            if (ec) return;
            // A kept-alive connection goes back to reading the next request; any other reply ends
            // in lingering.
            if (keep_alive) return self->read();
            self->linger();
        });
    }

    // Closes without resetting the answer away: the sending side first,
    // then what the peer still sends is read and dropped, for two seconds
    // and 64 MiB at most.
    void linger() {
        error_code ignored;
        // Sends FIN first so the reply goes out whole, rather than lost to a reset when the socket
        // closes with unread input.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(limits::kLingerTime);
        // The scratch block is allocated only while lingering.
        scratch_ = std::make_unique<std::array<char, limits::kLingerBlock>>();
        drain();
    }

    void drain() {
        // Reading stops at the byte bound; the linger timer ends it sooner if the peer keeps the
        // connection open.
        if (drained_ >= limits::kLingerBytes) return;
        stream_.async_read_some(net::buffer(*scratch_), [self = shared_from_this()](error_code ec, size_t n) {
            // Any error, end of stream or timeout alike, stops the draining; the session ends once
            // no handler holds it.
            self->drained_ += n;
            if (!ec) self->drain();
        });
    }

    Impl& s_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    Slot slot_;
    std::optional<http::request_parser<http::string_body>> parser_;
    // Refusals sent before a request has been parsed answer as HTTP/1.1.
    unsigned version_ = 11;
    std::unique_ptr<std::array<char, limits::kLingerBlock>> scratch_;  // while lingering
    size_t drained_ = 0;
};

}  // namespace

Response text_response(http::status status, unsigned version, std::string text) {
    Response res{status, version};
    res.set(http::field::content_type, kTextType);
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(text);
    return res;
}

Response Server::Impl::page_response(const Request& req) {
    // Each response gets its own nonce, which goes into both the page and its
    // Content-Security-Policy; without random bytes the answer is 500.
    auto nonce = fresh_nonce();
    if (!nonce) return text_response(http::status::internal_server_error, req.version(), "no random numbers");
    std::string html = page_for_response(page.html, *nonce, page.bridge_script, host.page_head());
    Response res{http::status::ok, req.version()};
    res.set("Content-Security-Policy",
            content_security_policy(origin, page.page_script_hash, page.bridge_script_hash, *nonce));
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::x_frame_options, "DENY");
    // The body depends on Accept-Encoding, so caches must key on it.
    res.set(http::field::vary, "Accept-Encoding");
    if (accepts_brotli(view(req[http::field::accept_encoding]))) {
        if (auto packed = brotli(html)) {
            res.set(http::field::content_encoding, "br");
            html = std::move(*packed);
        }
    }
    res.body() = std::move(html);
    return res;
}

void start_http_session(Impl& s, tcp::socket socket) {
    // The shared_ptr captured by every handler keeps the session alive until its last operation
    // ends.
    std::make_shared<HttpSession>(s, std::move(socket))->read();
}

}  // namespace tw::shell
