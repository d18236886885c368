#include "platform/sockets.hpp"

#include <winsock2.h>

#include "platform/errors.hpp"

namespace tw::platform {

// A SOCKET is a kernel handle: SocketHandle (intptr_t) holds it whole.
static_assert(sizeof(SOCKET) <= sizeof(SocketHandle));

namespace {

SOCKET as_socket(SocketHandle s) { return static_cast<SOCKET>(s); }

}  // namespace

void keep_from_children(SocketHandle socket) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(as_socket(socket)), HANDLE_FLAG_INHERIT, 0);
}

// SO_REUSEADDR would let another program bind the same port and take
// connections meant for this one; the exclusive use refuses that, and
// binding again while old connections close works without it.
void allow_address_reuse(SocketHandle socket) {
    const BOOL yes = TRUE;
    ::setsockopt(as_socket(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
}

Result<std::optional<SocketHandle>> accept_connection(SocketHandle listener) {
    const SOCKET s = ::accept(as_socket(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        switch (const int e = ::WSAGetLastError()) {
            case WSAEWOULDBLOCK:
            case WSAEINTR:
            // A connection that was reset before it was taken is simply gone.
            case WSAECONNRESET:
            case WSAECONNABORTED:
                return std::optional<SocketHandle>();
            default:
                return os_error(e);
        }
    }
    const auto handle = static_cast<SocketHandle>(s);
    keep_from_children(handle);
    u_long non_blocking = 1;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        const int e = ::WSAGetLastError();
        ::closesocket(s);
        return os_error(e);
    }
    return std::optional<SocketHandle>(handle);
}

void close_socket(SocketHandle socket) { ::closesocket(as_socket(socket)); }

}  // namespace tw::platform
