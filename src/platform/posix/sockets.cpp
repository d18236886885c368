#include "platform/sockets.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/errors.hpp"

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

}  // namespace tw::platform
