/*
 * Keeps one running instance per name for the user and lets later starts hand it a request. claim
 * takes an exclusive flock on name.lock in a private folder and, when it wins, binds name.sock.
 * serve then answers one line per connection on a background thread. A later start whose claim
 * finds the lock taken gets an empty optional, and ask_running_instance then sends one line and
 * waits for one line back. Both sides check through SO_PEERCRED that the other end runs as the
 * same user.
 */
#include "platform/instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/errors.hpp"
#include "platform/folders.hpp"
#include "platform/instance_lines.hpp"

namespace tw::platform {
namespace {

// Closes a descriptor when it goes.
struct ChannelFd {
    int fd = -1;
    explicit ChannelFd(int f = -1) : fd(f) {}
    ChannelFd(ChannelFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    ChannelFd& operator=(ChannelFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ChannelFd(const ChannelFd&) = delete;
    ChannelFd& operator=(const ChannelFd&) = delete;
    ~ChannelFd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The user's runtime folder, or a folder of the user's own in /tmp that
// no one else may enter (made when missing, refused when it is not so).
Result<std::string> instance_folder() {
    // The fallback is a folder per user id in /tmp.
    if (auto dir = user_runtime_dir()) return *dir;
    const std::string dir = "/tmp/tarnwell-" + std::to_string(::getuid());
    // EEXIST is accepted because an earlier run may have made the folder. The lstat check then
    // refuses a link or a folder made by someone else.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return fail(dir + " is not a folder of this user's own");
    return dir;
}

// The same user at the other end, by the kernel's word.
bool channel_peer_is_this_user(int fd) {
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    return cred.uid == ::getuid();
}

// Bounds each blocking send and recv, so a silent peer cannot hold a thread for ever: 5 seconds on
// the serving side, 15 on the asking side.
void set_channel_timeouts(int fd, std::chrono::seconds limit) {
    struct timeval tv {};
    tv.tv_sec = static_cast<time_t>(limit.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_channel_line(int fd, std::string_view text) {
    return instance_lines::write_line(text, [fd](const char* data, size_t size) -> long long {
        for (;;) {
            // MSG_NOSIGNAL makes a vanished peer give EPIPE rather than SIGPIPE.
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n >= 0 || errno != EINTR) return n;
        }
    });
}

// One line, without its line feed; nothing when it does not come whole.
std::optional<std::string> receive_channel_line(int fd) {
    return instance_lines::read_line([fd](char* buffer, size_t size) -> long long {
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, size, 0);
            if (n >= 0 || errno != EINTR) return n;
        }
    });
}

bool channel_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its NUL, so a path as long as the array or longer is
    // refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

struct InstanceChannel::State {
    // The flock lasts as long as this descriptor stays open, that is, as long as the channel
    // lives.
    ChannelFd lock;
    ChannelFd listener;
    std::string socket_path;
    // Set by the destructor and read by the server thread.
    std::atomic<bool> stopping{false};
    std::thread server;
};

InstanceChannel::InstanceChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceChannel::InstanceChannel(InstanceChannel&&) noexcept = default;
InstanceChannel& InstanceChannel::operator=(InstanceChannel&&) noexcept = default;

InstanceChannel::~InstanceChannel() {
    // A moved-from channel has no state.
    if (!state_) return;
    state_->stopping = true;
    // A listener shut down wakes the thread that waits in accept.
    ::shutdown(state_->listener.fd, SHUT_RDWR);
    // The thread is joined before the socket is removed; State's descriptors, and with them the
    // lock, close afterwards.
    if (state_->server.joinable()) state_->server.join();
    ::unlink(state_->socket_path.c_str());
}

Result<std::optional<InstanceChannel>> InstanceChannel::claim(std::string_view name) {
    auto folder = instance_folder();
    if (!folder) return std::move(folder).take_error();
    auto state = std::make_unique<State>();
    const std::string base = *folder + "/" + std::string(name);
    state->lock =
        ChannelFd(::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (state->lock.fd < 0) return os_error(errno);
    // LOCK_NB returns at once. EWOULDBLOCK means another instance holds the claim, reported as an
    // empty optional. Every early return drops state, which closes the lock file.
    if (::flock(state->lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<InstanceChannel>();
        return os_error(errno);
    }
    // The claim is ours: a socket left by an instance that ended goes.
    state->socket_path = base + ".sock";
    sockaddr_un address;
    if (!channel_address(state->socket_path, address)) return fail("the instance socket's path is too long");
    ::unlink(state->socket_path.c_str());
    state->listener = ChannelFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (state->listener.fd < 0) return os_error(errno);
    // umask 077 gives the socket file that bind creates owner-only permissions; errno is saved
    // before the umask is restored.
    const mode_t old_mask = ::umask(077);
    const int bound = ::bind(state->listener.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_error = errno;
    ::umask(old_mask);
    if (bound != 0) return os_error(bind_error);
    if (::listen(state->listener.fd, 8) != 0) return os_error(errno);
    return std::optional<InstanceChannel>(InstanceChannel(std::move(state)));
}

// Must run at most once per channel, since assigning to a joinable std::thread calls
// std::terminate. answer runs on the server thread.
void InstanceChannel::serve(std::function<std::string(std::string)> answer) {
    State* s = state_.get();
    // The thread takes no signals: SIGINT and SIGTERM go to the thread that
    // the shell stops with (the thread inherits the mask it starts with).
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    // One request and one answer per connection; peer closes at the end of each pass.
    s->server = std::thread([s, answer = std::move(answer)] {
        while (!s->stopping) {
            ChannelFd peer(::accept4(s->listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
            if (peer.fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Shut down, or out of descriptors for a moment.
                if (s->stopping) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            // Peers of another user are dropped without an answer.
            if (!channel_peer_is_this_user(peer.fd)) continue;
            set_channel_timeouts(peer.fd, std::chrono::seconds(5));
            auto request = receive_channel_line(peer.fd);
            if (!request || s->stopping) continue;
            (void)send_channel_line(peer.fd, answer(std::move(*request)));
        }
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Result<std::string> ask_running_instance(std::string_view name, std::string_view request) {
    auto folder = instance_folder();
    if (!folder) return std::move(folder).take_error();
    sockaddr_un address;
    if (!channel_address(*folder + "/" + std::string(name) + ".sock", address))
        return fail("the instance socket's path is too long");
    // The running instance may be between its claim and its listening.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Each attempt uses a new socket. ENOENT (not bound yet) and ECONNREFUSED (not listening yet)
    // are retried every 50 ms for up to 3 seconds, while other errors return at once.
    for (;;) {
        ChannelFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.fd < 0) return os_error(errno);
        if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            if (!channel_peer_is_this_user(fd.fd))
                return fail("the running instance belongs to another user");
            set_channel_timeouts(fd.fd, std::chrono::seconds(15));
            if (!send_channel_line(fd.fd, request))
                return fail("the running instance did not take the request");
            auto line = receive_channel_line(fd.fd);
            if (!line) return fail("the running instance did not answer");
            return std::move(*line);
        }
        const int error = errno;
        if ((error != ENOENT && error != ECONNREFUSED) || std::chrono::steady_clock::now() > give_up)
            return os_error(error);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace tw::platform
