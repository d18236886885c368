// Everything a peer of the browser shell can make it hold is bounded here.
// Before the secret: a request's head, a small form body, a few seconds per
// request, a share of the connections. After it: one page per tab, a
// bounded number of tabs and of commands in flight per tab.
#pragma once

#include <chrono>
#include <cstddef>

namespace tw::shell::limits {

using std::chrono::seconds;

// HTTP: the request line and header fields together, their count, and the
// only body accepted (the hand-over form). Bodies are never decompressed.
inline constexpr size_t kHeaderBytes = 8 * 1024;
inline constexpr size_t kHeaderFields = 64;
inline constexpr size_t kFormBody = 4 * 1024;
// A request must arrive whole within this time after the previous one (or
// the connection) began; an idle kept-alive connection is closed then too.
inline constexpr seconds kRequestTime{10};
inline constexpr seconds kWriteTime{10};
// How long the program waits for the commands in progress once it was told
// to end, before it ends without them.
inline constexpr std::chrono::milliseconds kCommandsAtExit{500};

// Connections: all of them, those that are not yet a page (plain HTTP, or
// a WebSocket before its secret), and the pages (tabs).
inline constexpr size_t kPending = 112;
inline constexpr size_t kTabs = 32;
inline constexpr size_t kConnections = kPending + kTabs;

// WebSocket: the secret must come first, within a few seconds and in a
// small message; then messages up to the size of a full-disk result sent
// back for an export or a snapshot.
inline constexpr seconds kHelloTime{5};
inline constexpr size_t kHelloBytes = 1024;
inline constexpr size_t kMessageBytes = size_t{1} << 30;
// Messages are read in pieces of this size and kept in blocks of up to
// this size until they are whole.
inline constexpr size_t kReadPiece = 64 * 1024;
inline constexpr size_t kReadBlock = size_t{1} << 20;
inline constexpr seconds kRefusedCloseTime{1};  // after a refusal, for the peer to close
inline constexpr seconds kIdleTime{60};         // a tab that answers no ping for this long is closed
// Commands of a tab that run, or whose answers wait to be sent: at the bound
// the tab is not read until an answer has gone out.
inline constexpr size_t kCallsPerTab = 16;
inline constexpr size_t kQueuedEventsPerTab = 256;
// A file that leads another start's browser to the page is kept this long.
inline constexpr seconds kHandoverFileLife{120};
// After a refusal, what the peer still sends is read and dropped for this
// long and up to this many bytes, in blocks of the second size.
inline constexpr seconds kLingerTime{2};
inline constexpr size_t kLingerBytes = size_t{64} << 20;
inline constexpr size_t kLingerBlock = size_t{64} << 10;

}  // namespace tw::shell::limits
