// A tab's WebSocket: the hand-shake, the tab's commands with their
// answers, and its events (protocol.md).
#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <optional>

#include "base/utf8.hpp"
#include "json/reader.hpp"
#include "platform/hash.hpp"
#include "platform/memory.hpp"
#include "platform/random.hpp"
#include "shell/browser/limits.hpp"
#include "shell/browser/server_state.hpp"

namespace tw::shell {
namespace {

namespace websocket = beast::websocket;

constexpr const char* kWrongSecret = "request refused: missing or wrong secret";
constexpr size_t kLargeMessage = size_t{1} << 20;

// Compares in a time that does not tell where the first difference is.
bool same_secret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    volatile unsigned char differ = 0;
    for (size_t i = 0; i < given.size(); ++i)
        differ = differ | static_cast<unsigned char>(given[i] ^ expected[i]);
    return differ == 0;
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

// ---- WebSocket: one per tab --------------------------------------------
// The messages, the hand-shake and the bounds a tab meets are described in
// protocol.md, beside this file, which the page's bridge follows too.

// A command: its head on the first line, its arguments after it
// (protocol.md). The head's length counts its line break.
struct CommandHead {
    uint64_t id = 0;
    std::string name;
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
        dispatch(*head, std::exchange(blocks_, {}));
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
            dispatch(*head, std::exchange(in_, std::string()));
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

    void dispatch(const CommandHead& head, std::string args) {
        if (args.empty()) args = "{}";
        std::vector<std::string> pieces;
        pieces.push_back(std::move(args));
        dispatch(head, std::move(pieces));
    }

    void dispatch(const CommandHead& head, std::vector<std::string> args) {
        ++in_flight_;
        auto executor = ws_.get_executor();
        s_.host.call(
            head.name, std::move(args),
            [self = shared_from_this(), executor, id = head.id](Result<std::string> r) {
                net::post(executor,
                          [self, id, r = std::move(r)]() mutable { self->answer(id, std::move(r)); });
            },
            page_);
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

}  // namespace

void start_tab_session(Impl& s, beast::tcp_stream stream, Slot slot, const Request& req) {
    std::make_shared<TabSession>(s, std::move(stream), std::move(slot))->start(req);
}

}  // namespace tw::shell
