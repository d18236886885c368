#include "shell/browser/server.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <optional>

#include "base/utf8.hpp"
#include "json/reader.hpp"
#include "platform/hash.hpp"
#include "platform/sockets.hpp"
#include "platform/system.hpp"
#include "shell/browser/limits.hpp"
#include "shell/page.hpp"

namespace tw::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using beast::error_code;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kWrongSecret = "request refused: missing or wrong secret";
constexpr size_t kLargeMessage = size_t{1} << 20;

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// Compares in a time that does not tell where the first difference is.
bool same_secret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    volatile unsigned char differ = 0;
    for (size_t i = 0; i < given.size(); ++i)
        differ = differ | static_cast<unsigned char>(given[i] ^ expected[i]);
    return differ == 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether Accept-Encoding admits Brotli ("br", without "q=0").
bool accepts_brotli(std::string_view header) {
    while (!header.empty()) {
        const size_t comma = header.find(',');
        std::string_view item = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const size_t semi = item.find(';');
        if (trim(item.substr(0, semi)) != "br") continue;
        if (semi == std::string_view::npos) return true;
        std::string_view q = trim(item.substr(semi + 1));
        return !(q.rfind("q=0", 0) == 0 && q.find_first_not_of("0.", 2) == std::string_view::npos);
    }
    return false;
}

std::optional<std::string> brotli(std::string_view text) {
    size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                               reinterpret_cast<const uint8_t*>(text.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(size);
    return out;
}

// The proofs of the hand-shake: each side shows that it knows the run's
// secret by a MAC over both nonces, under a name of its own so that one
// side's proof is never the other's.
std::string proof(std::string_view secret, std::string_view side, std::string_view first,
                  std::string_view second) {
    std::string message;
    message.append("tarnwell ").append(side).append("\n").append(first).append("\n").append(second);
    auto mac = platform::hmac_sha256(secret, message);
    return mac ? platform::hex_digest(*mac) : std::string();
}

bool is_hex(std::string_view s) { return s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

}  // namespace

struct Server::Impl {
    Impl(Host& h, ServedPage p, std::string s, std::string l)
        : host(h), page(std::move(p)), secret(std::move(s)), label(std::move(l)) {}

    // What every connection checks; set by listen().
    Host& host;
    ServedPage page;
    std::string secret;
    std::string label;   // this run's own name under localhost
    std::string origin;  // the printed one: http://LABEL.localhost:PORT
    std::vector<std::string> hosts;
    std::vector<std::string> origins;
    std::function<void()> handover_used;

    // Counted on the event loop only.
    size_t connections = 0;
    size_t pending = 0;
    size_t tabs = 0;

    // Declared after what connections use, so that connections that end
    // when the loop goes still find it.
    net::io_context loop{1};
    std::vector<tcp::acceptor> acceptors;
    net::steady_timer accept_pause{loop};

    // Where the server ends with its pages: what runs once no tab has been
    // connected for `page_wait`. Cleared before the loop goes, as the
    // connections that end with it still count themselves out.
    std::function<void()> pages_gone;
    net::steady_timer page_wait_timer{loop};
    std::chrono::milliseconds page_wait{0};

    void wait_for_pages() {
        if (!pages_gone || tabs != 0) return;
        page_wait_timer.expires_after(page_wait);
        page_wait_timer.async_wait([this](error_code e) {
            if (!e && tabs == 0 && pages_gone) pages_gone();
        });
    }
    void page_came() { page_wait_timer.cancel(); }

    Result<void> open(tcp::acceptor& a, const tcp::endpoint& at);
    void accept(tcp::acceptor& a);
    void refuse_busy(tcp::socket socket);
    Response page_response(const Request& req);
};

namespace {

using Impl = Server::Impl;

// A connection's place in the counts, given back when it ends.
class Slot {
public:
    explicit Slot(Impl& s) : s_(&s) {
        ++s_->connections;
        ++s_->pending;
    }
    Slot(Slot&& o) noexcept : s_(std::exchange(o.s_, nullptr)), tab_(o.tab_) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() noexcept {
        if (!s_) return;
        --s_->connections;
        --(tab_ ? s_->tabs : s_->pending);
        if (!tab_) return;
        // Arming the timer may fail (out of memory): the program then ends
        // by its signals alone, not when its last tab has gone.
        try {
            s_->wait_for_pages();
        } catch (...) {
        }
    }
    void become_tab() {
        --s_->pending;
        ++s_->tabs;
        tab_ = true;
        s_->page_came();
    }

private:
    Impl* s_;
    bool tab_ = false;
};

Response text_response(http::status status, unsigned version, std::string text) {
    Response res{status, version};
    res.set(http::field::content_type, kTextType);
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(text);
    return res;
}

// ---- WebSocket: one per tab --------------------------------------------
// The messages, the hand-shake and the bounds a tab meets are described in
// protocol.md, beside this file, which the page's bridge follows too.

// A command: its head on the first line, its arguments after it
// (protocol.md). The head's length counts its line break.
struct CommandHead {
    uint64_t id = 0;
    std::string name;
    bridge::CallForm form;
    size_t length = 0;
};

std::optional<CommandHead> command_head(std::string_view message) {
    const size_t cut = message.find('\n');
    if (cut == std::string_view::npos || cut > 4096) return std::nullopt;
    std::string line(message.substr(0, cut));
    CommandHead head;
    head.length = cut + 1;
    json::Document d;
    if (!json::open_document(d, line)) return std::nullopt;
    auto root = json::root_value(d);
    if (!root) return std::nullopt;
    bool have_id = false, have_cmd = false;
    auto fields =
        json::for_each_field(*root, "a map", [&](std::string_view key, json::od::value v) -> Result<void> {
            if (key == "id") {
                auto n = json::read_u64(v);
                if (!n) return std::move(n).take_error();
                head.id = *n;
                have_id = true;
            } else if (key == "cmd") {
                auto s = json::read_string(v);
                if (!s) return std::move(s).take_error();
                head.name = std::move(*s);
                have_cmd = true;
            } else if (key == "rows") {
                auto b = json::read_bool(v);
                if (!b) return std::move(b).take_error();
                head.form.trees_in_rows = *b;
            }
            return {};
        });
    if (!fields || !have_id || !have_cmd) return std::nullopt;
    return head;
}

class TabSession : public std::enable_shared_from_this<TabSession> {
public:
    TabSession(Impl& s, beast::tcp_stream stream, Slot slot)
        : s_(s), ws_(std::move(stream)), slot_(std::move(slot)), hello_timer_(s.loop), close_timer_(s.loop) {}
    ~TabSession() { leave(); }

    void start(const Request& req) {
        beast::get_lowest_layer(ws_).expires_never();
        set_timeouts(limits::kIdleTime);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.erase(http::field::server); }));
        ws_.read_message_max(limits::kHelloBytes);
        ws_.auto_fragment(false);
        ws_.async_accept(req, [self = shared_from_this()](error_code ec) {
            if (ec) return;
            // The page proves that it knows the secret by a MAC over this
            // nonce; the secret itself never crosses the connection.
            auto nonce = platform::random_bytes(16);
            if (!nonce) return self->refuse("request refused: no random numbers");
            self->challenge_ = hex_text(*nonce);
            self->send({"challenge " + self->challenge_ + "\n", {}});
            self->hello_timer_.expires_after(limits::kHelloTime);
            self->hello_timer_.async_wait([weak = self->weak_from_this()](error_code e) {
                auto me = weak.lock();
                if (!e && me && !me->welcomed_) me->refuse(kWrongSecret);
            });
            self->read();
        });
    }

private:
    struct Outgoing {
        std::string head;  // ends with a line break
        std::string body;
        bool event = false;
        bool answer = false;  // counts against the tab's bound until it is written
    };

    // A message is read in pieces as its bytes arrive, never by the size
    // that its frames declare: a header that announces a gigabyte costs
    // what was sent, and the loop serves the other tabs between pieces.
    void read() {
        ws_.async_read_some(net::buffer(*piece_),
                            [self = shared_from_this()](error_code ec, size_t n) { self->on_piece(ec, n); });
    }

    void on_piece(error_code ec, size_t n) {
        if (ec) return leave();
        if (blocks_.empty() || blocks_.back().size() + n > limits::kReadBlock) {
            blocks_.emplace_back();
            // A message that has filled a block goes on in blocks of full size.
            if (blocks_.size() > 1) blocks_.back().reserve(limits::kReadBlock);
        }
        blocks_.back().append(piece_->data(), n);
        if (!ws_.is_message_done()) return read();
        if (!ws_.got_text()) return refuse("request refused: text messages only");
        if (blocks_.size() == 1) {
            in_ = std::move(blocks_.front());
            blocks_.clear();
            return on_read();
        }
        // A message of many blocks is a command (nothing else is as long,
        // and before the welcome a message is small): its head is in the
        // first block, and the command's own thread joins its arguments,
        // so that the loop goes on serving the other tabs.
        auto head = command_head(blocks_.front());
        if (!head) return refuse("request refused: malformed message");
        blocks_.front().erase(0, head->length);
        dispatch(std::move(*head), std::exchange(blocks_, {}));
        read_unless_full();
    }

    void on_read() {
        if (!welcomed_) return hello();
        if (in_ == "ready") {
            s_.host.page_ready(page_);
        } else {
            auto head = command_head(in_);
            if (!head) return refuse("request refused: malformed message");
            in_.erase(0, head->length);
            dispatch(std::move(*head), std::exchange(in_, std::string()));
        }
        read_unless_full();
    }

    // A tab whose commands, running or answered but not yet sent, reach the
    // bound is not read until an answer has gone out: a peer that sends
    // commands and never reads their answers makes the server hold no more.
    // A paused tab reads no pongs, yet it is alive while its answers go
    // out: it is not timed out for idling until it is read again.
    void read_unless_full() {
        const bool was_paused = paused_;
        paused_ = in_flight_ >= limits::kCallsPerTab;
        if (paused_ != was_paused) set_timeouts(paused_ ? websocket::stream_base::none() : limits::kIdleTime);
        if (!paused_) read();
    }

    template <class Idle>
    void set_timeouts(Idle idle) {
        websocket::stream_base::timeout timeout{limits::kRequestTime, idle, true};
        ws_.set_option(timeout);
    }

    // "hello PAGE_NONCE PROOF", answered by "welcome PROOF" (protocol.md).
    void hello() {
        const std::string_view m = in_;
        const std::string_view nonce = m.size() > 6 + 32 ? m.substr(6, 32) : std::string_view();
        if (m.rfind("hello ", 0) != 0 || nonce.size() != 32 || !is_hex(nonce) || m[6 + 32] != ' ')
            return refuse(kWrongSecret);
        const std::string expected = proof(s_.secret, "page", challenge_, nonce);
        if (expected.empty() || !same_secret(m.substr(6 + 32 + 1), expected)) return refuse(kWrongSecret);
        if (s_.tabs >= limits::kTabs)
            return refuse("标签页过多：Tarnwell 最多同时服务 " + std::to_string(limits::kTabs) + " 个页面");
        welcomed_ = true;
        hello_timer_.cancel();
        slot_.become_tab();
        ws_.read_message_max(limits::kMessageBytes);
        auto executor = ws_.get_executor();
        page_ = s_.host.attach_page(
            [weak = weak_from_this(), executor](std::string_view event, std::string_view payload) {
                net::post(executor, [weak, e = std::string(event), p = std::string(payload)]() mutable {
                    if (auto self = weak.lock()) self->send({"event " + e + "\n", std::move(p), true});
                });
            });
        attached_ = true;
        send({"welcome " + proof(s_.secret, "server", nonce, challenge_) + "\n", {}});
        read();
    }

    void dispatch(CommandHead head, std::string args) {
        if (args.empty()) args = "{}";
        std::vector<std::string> pieces;
        pieces.push_back(std::move(args));
        dispatch(std::move(head), std::move(pieces));
    }

    void dispatch(CommandHead head, std::vector<std::string> args) {
        ++in_flight_;
        auto executor = ws_.get_executor();
        s_.host.call(
            head.name, std::move(args),
            [self = shared_from_this(), executor, id = head.id](Result<std::string> r) {
                net::post(executor,
                          [self, id, r = std::move(r)]() mutable { self->answer(id, std::move(r)); });
            },
            page_, head.form);
    }

    void answer(uint64_t id, Result<std::string> r) {
        const std::string head = "reply " + std::to_string(id) + (r ? " ok\n" : " err\n");
        send({head, r ? std::move(*r) : std::move(r).take_error().text, false, true});
    }

    // Events to a tab that does not read wait in a bounded queue: the
    // oldest waiting event gives way. Answers always wait.
    void send(Outgoing out) {
        if (closed_) return;
        if (out.event) {
            size_t events = 0;
            for (const Outgoing& o : out_) events += o.event;
            if (events >= limits::kQueuedEventsPerTab) {
                const auto oldest = std::find_if(out_.begin() + (writing_ ? 1 : 0), out_.end(),
                                                 [](const Outgoing& o) { return o.event; });
                if (oldest != out_.end()) out_.erase(oldest);
            }
        }
        out_.push_back(std::move(out));
        if (!writing_) write_next();
    }

    void write_next() {
        if (out_.empty()) {
            writing_ = false;
            if (closing_) close();
            return;
        }
        writing_ = true;
        const Outgoing& o = out_.front();
        ws_.text(true);
        const std::array<net::const_buffer, 2> buffers{net::buffer(o.head), net::buffer(o.body)};
        ws_.async_write(buffers, [self = shared_from_this()](error_code ec, size_t written) {
            const bool answered = self->out_.front().answer;
            self->out_.pop_front();
            // A large answer (a scan's result) leaves freed memory behind.
            if (written >= kLargeMessage) platform::release_free_memory();
            if (ec || self->closed_) {
                self->writing_ = false;
                return self->leave();
            }
            if (answered) {
                --self->in_flight_;
                if (self->paused_ && !self->closing_) self->read_unless_full();
            }
            self->write_next();
        });
    }

    // Says why, then closes; a peer that does not join in the closing
    // (or floods pings meanwhile) is cut off a moment later.
    void refuse(std::string why) {
        if (closing_ || closed_) return;
        closing_ = true;
        hello_timer_.cancel();
        send({"refused\n", std::move(why)});
        close_timer_.expires_after(limits::kRefusedCloseTime);
        close_timer_.async_wait([weak = weak_from_this()](error_code e) {
            auto me = weak.lock();
            if (e || !me) return;
            error_code ignored;
            beast::get_lowest_layer(me->ws_).socket().close(ignored);
        });
    }

    void close() {
        ws_.async_close(websocket::close_code::policy_error,
                        [self = shared_from_this()](error_code) { self->leave(); });
    }

    void leave() {
        closed_ = true;
        // What is being written stays until its write completes.
        out_.erase(out_.begin() + (writing_ && !out_.empty() ? 1 : 0), out_.end());
        if (attached_) s_.host.detach_page(page_);
        attached_ = false;
    }

    Impl& s_;
    websocket::stream<beast::tcp_stream> ws_;
    Slot slot_;
    net::steady_timer hello_timer_;
    net::steady_timer close_timer_;
    std::string challenge_;  // the nonce the page's proof covers
    std::unique_ptr<std::array<char, limits::kReadPiece>> piece_ =
        std::make_unique<std::array<char, limits::kReadPiece>>();
    std::vector<std::string> blocks_;  // the message so far
    std::string in_;                   // the last whole message
    bool welcomed_ = false;
    bool attached_ = false;
    Host::PageId page_ = 0;
    std::deque<Outgoing> out_;
    bool writing_ = false;
    bool closing_ = false;
    bool closed_ = false;
    size_t in_flight_ = 0;  // commands of this tab running, or answered and not yet sent
    bool paused_ = false;   // not reading: in_flight_ is at the bound
};

// ---- HTTP: the page, the hand-over, the upgrade to a tab ----------------

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Impl& s, tcp::socket socket)
        : s_(s), stream_(std::move(socket)), buffer_(limits::kHeaderBytes + limits::kFormBody), slot_(s) {}

    void read() {
        parser_.emplace();
        parser_->header_limit(limits::kHeaderBytes);
        parser_->body_limit(limits::kFormBody);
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
        const size_t fields = static_cast<size_t>(std::distance(req.begin(), req.end()));
        if (fields > limits::kHeaderFields)
            return refuse(
                http::status::request_header_fields_too_large,
                "request refused: more than " + std::to_string(limits::kHeaderFields) + " header fields");
        const std::string host(req[http::field::host]);
        if (std::find(s_.hosts.begin(), s_.hosts.end(), host) == s_.hosts.end())
            return refuse(http::status::misdirected_request, "request refused: unknown host");
        const std::string target(req.target());
        const std::string path = target.substr(0, target.find('?'));
        const bool has_origin = req.find(http::field::origin) != req.end();
        const std::string origin(req[http::field::origin]);
        const bool own_origin = std::find(s_.origins.begin(), s_.origins.end(), origin) != s_.origins.end();
        if (has_origin && !own_origin)
            return refuse(http::status::forbidden, "request refused: foreign origin");
        if (req.find(http::field::content_encoding) != req.end())
            return refuse(http::status::unsupported_media_type,
                          "request refused: compressed bodies are not accepted");
        const bool has_body = !req.body().empty() || req.chunked();

        if (websocket::is_upgrade(req)) {
            if (path != "/ws" || !own_origin)
                return refuse(http::status::forbidden, "request refused: not a page of this program");
            stream_.expires_never();
            std::make_shared<TabSession>(s_, std::move(stream_), std::move(slot_))->start(req);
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
                res.set(http::field::cache_control, "max-age=86400");
                res.body() = s_.page.icon;
                return send(std::move(res), true);
            }
            return refuse(http::status::not_found, "not found");
        }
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
        res.keep_alive(keep_alive);
        res.prepare_payload();
        auto out = std::make_shared<Response>(std::move(res));
        stream_.expires_after(limits::kWriteTime);
        http::async_write(stream_, *out, [self = shared_from_this(), out, keep_alive](error_code ec, size_t) {
            if (ec) return;
            if (keep_alive) return self->read();
            self->linger();
        });
    }

    // Closes without resetting the answer away: the sending side first,
    // then what the peer still sends is read and dropped, for two seconds
    // and 64 MiB at most.
    void linger() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(2));
        scratch_ = std::make_unique<std::array<char, 64 * 1024>>();
        drain();
    }

    void drain() {
        if (drained_ >= 64 * 1024 * 1024) return;
        stream_.async_read_some(net::buffer(*scratch_), [self = shared_from_this()](error_code ec, size_t n) {
            self->drained_ += n;
            if (!ec) self->drain();
        });
    }

    Impl& s_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    Slot slot_;
    std::optional<http::request_parser<http::string_body>> parser_;
    unsigned version_ = 11;
    std::unique_ptr<std::array<char, 64 * 1024>> scratch_;  // while lingering
    size_t drained_ = 0;
};

}  // namespace

// ---- the server ---------------------------------------------------------

Response Server::Impl::page_response(const Request& req) {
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

Result<void> Server::Impl::open(tcp::acceptor& a, const tcp::endpoint& at) {
    error_code ec;
    a.open(at.protocol(), ec);
    if (!ec) {
        platform::keep_from_children(a.native_handle());
        platform::allow_address_reuse(a.native_handle());
        if (at.address().is_v6()) a.set_option(net::ip::v6_only(true), ec);
    }
    if (!ec) a.bind(at, ec);
    if (!ec) a.listen(128, ec);
    if (!ec) a.non_blocking(true, ec);
    if (ec) {
        error_code ignored;
        a.close(ignored);
        return fail(ec.message(), ec.value());
    }
    return {};
}

void Server::Impl::accept(tcp::acceptor& a) {
    a.async_wait(tcp::acceptor::wait_read, [this, &a](error_code ec) {
        if (ec || !a.is_open()) return;
        for (int i = 0; i < 64; ++i) {
            // Accepted close-on-exec, so that programs started by commands
            // never inherit a page's connection.
            auto accepted = platform::accept_connection(a.native_handle());
            if (!accepted) {
                // Out of descriptors, say: try again a little later.
                accept_pause.expires_after(std::chrono::milliseconds(100));
                accept_pause.async_wait([this, &a](error_code e) {
                    if (!e) accept(a);
                });
                return;
            }
            if (!*accepted) break;
            // Another user's process is let go before it counts against any
            // bound or sends a byte that is read; where the system cannot
            // tell, the secret still guards every page.
            if (platform::peer_is_same_user(**accepted) == std::optional<bool>(false)) {
                platform::close_socket(**accepted);
                continue;
            }
            tcp::socket socket(loop);
            error_code assigned;
            socket.assign(a.local_endpoint(assigned).protocol(), **accepted, assigned);
            if (assigned) {
                platform::close_socket(**accepted);
                continue;
            }
            if (connections >= limits::kConnections || pending >= limits::kPending) {
                refuse_busy(std::move(socket));
                continue;
            }
            std::make_shared<HttpSession>(*this, std::move(socket))->read();
        }
        accept(a);
    });
}

// Beyond the bound on connections: one short answer, written without
// waiting, and the connection closed.
void Server::Impl::refuse_busy(tcp::socket socket) {
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
        "36\r\n"
        "Connection: close\r\n\r\nrequest refused: too many connections";
    error_code ec;
    socket.non_blocking(true, ec);
    socket.write_some(net::buffer(kBusy.data(), kBusy.size()), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

Server::Server(Host& host, ServedPage page, std::string secret, std::string label)
    : impl_(std::make_unique<Impl>(host, std::move(page), std::move(secret), std::move(label))) {}

Server::~Server() {
    impl_->pages_gone = nullptr;
    // Connections end with the loop; the listeners before it.
    for (tcp::acceptor& a : impl_->acceptors) {
        error_code ignored;
        a.close(ignored);
    }
}

Result<uint16_t> Server::listen(const std::vector<uint16_t>& ports) {
    Impl& s = *impl_;
    const auto v4 = net::ip::make_address_v4("127.0.0.1");
    const auto v6 = net::ip::make_address_v6("::1");
    std::string last_error = "no port to try";
    for (const uint16_t wanted : ports) {
        // Any free port is taken a few times over, in case the one the
        // system gives for 127.0.0.1 is taken on ::1.
        for (int attempt = 0; attempt < (wanted == 0 ? 8 : 1); ++attempt) {
            tcp::acceptor a4(s.loop), a6(s.loop);
            if (auto r = s.open(a4, {v4, wanted}); !r) {
                last_error = "127.0.0.1:" + std::to_string(wanted) + ": " + r.error();
                break;
            }
            error_code ec;
            const uint16_t port = a4.local_endpoint(ec).port();
            auto r6 = s.open(a6, {v6, port});
            // Taken on ::1 by someone else: a browser that asks for
            // "localhost" could reach them, so this port will not do.
            if (!r6 && r6.os_code() == static_cast<int>(net::error::address_in_use)) {
                last_error = "[::1]:" + std::to_string(port) + ": " + r6.error();
                continue;
            }
            // The one name this run answers to: a fresh name under
            // localhost, which browsers take to the loopback interface (both
            // families) and treat as a secure context. No page of another
            // origin served on this port before (and no service worker it
            // left behind) can reach it.
            const std::string host = s.label + ".localhost:" + std::to_string(port);
            s.origin = "http://" + host;
            s.hosts = {host};
            s.origins = {s.origin};
            s.acceptors.push_back(std::move(a4));
            if (r6) s.acceptors.push_back(std::move(a6));
            for (tcp::acceptor& a : s.acceptors) s.accept(a);
            return port;
        }
    }
    // The address that was taken, as the last try found it.
    return fail("cannot listen on " + last_error);
}

void Server::on_handover(std::function<void()> used) { impl_->handover_used = std::move(used); }

void Server::end_without_pages(std::chrono::milliseconds wait, std::function<void()> gone) {
    impl_->page_wait = wait;
    impl_->pages_gone = std::move(gone);
    // From the start as well: a browser that never comes ends the server too.
    net::post(impl_->loop, [s = impl_.get()] { s->wait_for_pages(); });
}

void Server::run() {
    // A handler that throws (out of memory, say) costs that connection,
    // not the server.
    for (;;) {
        try {
            impl_->loop.run();
            return;
        } catch (...) {
        }
    }
}

void Server::stop() { impl_->loop.stop(); }

}  // namespace tw::shell
