// What the listener and the two kinds of session share: the server's state
// and a connection's place in its counts. The wire protocol that the
// sessions speak is described in protocol.md beside these files. Only the
// server's own files include this.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/browser/server.hpp"

namespace tw::shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using beast::error_code;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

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

// A plain-text answer that is not cached.
Response text_response(http::status status, unsigned version, std::string text);

// Serves the requests of a connection that the listener accepted.
void start_http_session(Impl& s, tcp::socket socket);
// Takes over a connection whose request `req` asked for a tab's WebSocket.
void start_tab_session(Impl& s, beast::tcp_stream stream, Slot slot, const Request& req);

}  // namespace tw::shell
