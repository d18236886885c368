#include "platform/sockets.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, whose types they use:
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/errors.hpp"
#include "platform/win32/wide.hpp"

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

namespace {

// The process that owns the TCP connection whose own end is `self` and
// whose far end is `remote` (addresses and ports as the socket calls give them).
std::optional<DWORD> owner_of(const sockaddr_storage& self, const sockaddr_storage& remote) {
    const ULONG family = self.ss_family;
    std::vector<unsigned char> table;
    for (int tries = 0; tries < 4; ++tries) {
        ULONG size = static_cast<ULONG>(table.size());
        const DWORD r = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                              TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (r == NO_ERROR) break;
        if (r != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        table.assign(size, 0);
    }
    if (table.empty()) return std::nullopt;
    if (family == AF_INET) {
        const auto& s = reinterpret_cast<const sockaddr_in&>(self);
        const auto& f = reinterpret_cast<const sockaddr_in&>(remote);
        const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = rows->table[i];
            if (row.dwLocalAddr == s.sin_addr.s_addr && static_cast<u_short>(row.dwLocalPort) == s.sin_port &&
                row.dwRemoteAddr == f.sin_addr.s_addr && static_cast<u_short>(row.dwRemotePort) == f.sin_port)
                return row.dwOwningPid;
        }
    } else if (family == AF_INET6) {
        const auto& s = reinterpret_cast<const sockaddr_in6&>(self);
        const auto& f = reinterpret_cast<const sockaddr_in6&>(remote);
        const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
            if (std::memcmp(row.ucLocalAddr, &s.sin6_addr, 16) == 0 &&
                static_cast<u_short>(row.dwLocalPort) == s.sin6_port &&
                std::memcmp(row.ucRemoteAddr, &f.sin6_addr, 16) == 0 &&
                static_cast<u_short>(row.dwRemotePort) == f.sin6_port)
                return row.dwOwningPid;
        }
    }
    return std::nullopt;
}

}  // namespace

// The peer's end of the connection is the row whose own address is this
// connection's far end; its owning process's token names the user.
std::optional<bool> peer_is_same_user(SocketHandle connection) {
    sockaddr_storage local{}, peer{};
    int local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(as_socket(connection), reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(as_socket(connection), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
        return std::nullopt;
    const std::optional<DWORD> pid = owner_of(peer, local);
    if (!pid) return std::nullopt;
    const win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
    // A process of another user that this one may not even look at is not
    // this user's. One that the system does not know (a process outside
    // it, as a host's program under a compatibility layer) is no one we can
    // tell: the secret still guards the connection.
    if (!process.get()) {
        if (::GetLastError() == ERROR_ACCESS_DENIED) return false;
        return std::nullopt;
    }
    const auto theirs = win32::process_user_sid_text(process.get());
    const auto ours = win32::user_sid_text();
    if (!ours) return std::nullopt;
    if (!theirs) return false;
    return *theirs == *ours;
}

}  // namespace tw::platform
