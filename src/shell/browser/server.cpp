// The listener: the loopback addresses, accepting connections within the
// bounds, and the event loop that serves them. The sessions live in
// http_session.cpp and tab_session.cpp; protocol.md describes what they say.
#include "shell/browser/server.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "platform/sockets.hpp"
#include "shell/browser/limits.hpp"
#include "shell/browser/server_state.hpp"

namespace tw::shell {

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
            start_http_session(*this, std::move(socket));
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
