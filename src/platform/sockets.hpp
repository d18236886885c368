// What the browser shell's server needs of the system's sockets beyond the
// portable networking library: descriptors kept from child programs, and
// accepting connections that way from the start.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"

namespace tw::platform {

// The system's handle of a socket (a descriptor, or a SOCKET).
using SocketHandle = intptr_t;

// Programs that the program starts do not inherit the socket.
void keep_from_children(SocketHandle socket);
// A listening socket may bind again to an address whose last connections
// are still closing, but never share a port with another listener.
void allow_address_reuse(SocketHandle socket);
// The next waiting connection of a non-blocking listener, already kept
// from children and non-blocking; nothing when none is waiting.
Result<std::optional<SocketHandle>> accept_connection(SocketHandle listener);
void close_socket(SocketHandle socket);

// Whether the process at the other end of an accepted loopback TCP
// connection runs as the same user as this program (or as the superuser,
// which can read the program's memory anyway): by the owner of the peer's
// socket as the system keeps it. Nothing when the system cannot tell.
std::optional<bool> peer_is_same_user(SocketHandle connection);

}  // namespace tw::platform
