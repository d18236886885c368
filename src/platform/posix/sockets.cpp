#include "platform/sockets.hpp"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#endif

#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/errors.hpp"
#include "platform/posix/long_path.hpp"

namespace tw::platform {

void keep_from_children(SocketHandle socket) {
    const int fd = static_cast<int>(socket);
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void allow_address_reuse(SocketHandle socket) {
    const int yes = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

Result<std::optional<SocketHandle>> accept_connection(SocketHandle listener) {
    for (;;) {
        const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return std::optional<SocketHandle>(fd);
        switch (errno) {
            case EINTR:
                continue;
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
            // A connection that was reset before it was taken is simply gone.
            case ECONNABORTED:
            case EPROTO:
                return std::optional<SocketHandle>();
            default:
                return os_error(errno);
        }
    }
}

void close_socket(SocketHandle socket) { ::close(static_cast<int>(socket)); }

#ifdef __linux__
namespace {

// A connection's end as sock_diag takes it: the port (in network order)
// and the address's bytes, of either family.
struct Endpoint {
    uint16_t port;
    const void* address;
    size_t size;
};

std::optional<Endpoint> endpoint_of(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(a);
        return Endpoint{in.sin_port, &in.sin_addr, sizeof in.sin_addr};
    }
    if (a.ss_family == AF_INET6) {
        const auto& in = reinterpret_cast<const sockaddr_in6&>(a);
        return Endpoint{in.sin6_port, &in.sin6_addr, sizeof in.sin6_addr};
    }
    return std::nullopt;
}

}  // namespace

// Asks the kernel (sock_diag) for the one socket whose own address is the
// connection's far end and whose far end is the connection's own address:
// the peer's socket, and with it the user that owns it.
std::optional<bool> peer_is_same_user(SocketHandle connection) {
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    const int fd = static_cast<int>(connection);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        local.ss_family != peer.ss_family)
        return std::nullopt;

    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST;
    ask.req.sdiag_family = static_cast<uint8_t>(local.ss_family);
    ask.req.sdiag_protocol = IPPROTO_TCP;
    ask.req.idiag_states = ~0u;
    ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const auto here = endpoint_of(local), there = endpoint_of(peer);
    if (!here || !there) return std::nullopt;
    ask.req.id.idiag_sport = there->port;
    ask.req.id.idiag_dport = here->port;
    std::memcpy(ask.req.id.idiag_src, there->address, there->size);
    std::memcpy(ask.req.id.idiag_dst, here->address, here->size);

    Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.get() < 0) return std::nullopt;
    // The kernel answers at once; a bound keeps a stuck answer from holding
    // the server's loop.
    timeval wait{0, 200000};
    ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask))
        return std::nullopt;
    alignas(nlmsghdr) char answer[4096];
    ssize_t got;
    do {
        got = ::recv(diag.get(), answer, sizeof answer, 0);
    } while (got < 0 && errno == EINTR);
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
    // The payload is read from the buffer itself: NLMSG_DATA casts the
    // constness of its header away.
    const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
    if (!NLMSG_OK(head, static_cast<unsigned>(got))) return std::nullopt;
    if (head->nlmsg_type == NLMSG_ERROR) {
        // No such socket: the peer is not on this system's loopback as
        // seen from here (or has gone); it is no one we know.
        const auto* error = reinterpret_cast<const nlmsgerr*>(answer + NLMSG_HDRLEN);
        if (head->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT) return false;
        return std::nullopt;
    }
    if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY || head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    const auto* found = reinterpret_cast<const inet_diag_msg*>(answer + NLMSG_HDRLEN);
    // The superuser counts as this user: it can read this program's memory,
    // and with it the secret, whatever the program refuses.
    return found->idiag_uid == ::geteuid() || found->idiag_uid == 0;
}
#else
std::optional<bool> peer_is_same_user(SocketHandle) { return std::nullopt; }
#endif

}  // namespace tw::platform
