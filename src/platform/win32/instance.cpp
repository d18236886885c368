// The instance channel on Windows: a named pipe whose name holds the user's
// session and security identifier. The first start creates it as the first
// instance of that name (a squatter makes that fail, and then no one is
// spoken to), with an access list for the user alone; each end checks that
// the process at the other runs as the same user.
#include "platform/instance.hpp"

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/instance_lines.hpp"
#include "platform/win32/wide.hpp"

namespace tw::platform {
namespace {

using win32::Handle;

Result<std::wstring> instance_pipe_name(std::string_view name) {
    auto sid = win32::user_sid_text();
    if (!sid) return std::move(sid).take_error();
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return win32::last_error();
    return L"\\\\.\\pipe\\" + win32::wide(name) + L"-" + std::to_wstring(session) + L"-" + *sid;
}

// Whether the process at the other end runs as this user.
bool pipe_peer_is_this_user(HANDLE pipe, bool peer_is_client) {
    ULONG pid = 0;
    if (!(peer_is_client ? ::GetNamedPipeClientProcessId(pipe, &pid)
                         : ::GetNamedPipeServerProcessId(pipe, &pid)))
        return false;
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return false;
    auto theirs = win32::process_user_sid_text(process.get());
    auto ours = win32::user_sid_text();
    return theirs && ours && *theirs == *ours;
}

bool write_pipe_line(HANDLE pipe, std::string_view text) {
    return instance_lines::write_line(text, [pipe](const char* data, size_t size) -> long long {
        DWORD n = 0;
        if (!::WriteFile(pipe, data, static_cast<DWORD>(size), &n, nullptr)) return -1;
        return n;
    });
}

std::optional<std::string> read_pipe_line(HANDLE pipe) {
    return instance_lines::read_line([pipe](char* buffer, size_t size) -> long long {
        DWORD n = 0;
        if (!::ReadFile(pipe, buffer, static_cast<DWORD>(size), &n, nullptr)) return -1;
        return n;
    });
}

}  // namespace

struct InstanceChannel::State {
    std::wstring name;
    Handle pipe;
    std::atomic<bool> stopping{false};
    std::thread server;
};

InstanceChannel::InstanceChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceChannel::InstanceChannel(InstanceChannel&&) noexcept = default;
InstanceChannel& InstanceChannel::operator=(InstanceChannel&&) noexcept = default;

InstanceChannel::~InstanceChannel() {
    if (!state_) return;
    state_->stopping = true;
    if (state_->server.joinable()) {
        // A request being read ends; a wait for the next one ends with a
        // connection of our own.
        ::CancelIoEx(state_->pipe.get(), nullptr);
        const Handle wake(::CreateFileW(state_->name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
        state_->server.join();
    }
}

Result<std::optional<InstanceChannel>> InstanceChannel::claim(std::string_view name) {
    auto pipe_name = instance_pipe_name(name);
    if (!pipe_name) return std::move(pipe_name).take_error();
    auto security = win32::OwnerOnly::create();
    if (!security) return std::move(security).take_error();
    SECURITY_ATTRIBUTES attributes = security->attributes();
    auto state = std::make_unique<State>();
    state->name = std::move(*pipe_name);
    state->pipe = Handle(
        ::CreateNamedPipeW(state->name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                           1 << 16, 1 << 16, 0, &attributes));
    if (!state->pipe.valid()) {
        // The name is held: by an instance running, or by a squatter, which
        // the later start's check finds out.
        if (::GetLastError() == ERROR_ACCESS_DENIED || ::GetLastError() == ERROR_PIPE_BUSY)
            return std::optional<InstanceChannel>();
        return win32::last_error();
    }
    return std::optional<InstanceChannel>(InstanceChannel(std::move(state)));
}

void InstanceChannel::serve(std::function<std::string(std::string)> answer) {
    State* s = state_.get();
    s->server = std::thread([s, answer = std::move(answer)] {
        while (!s->stopping) {
            const BOOL connected = ::ConnectNamedPipe(s->pipe.get(), nullptr);
            if (s->stopping) return;
            if (connected || ::GetLastError() == ERROR_PIPE_CONNECTED) {
                if (pipe_peer_is_this_user(s->pipe.get(), true)) {
                    if (auto request = read_pipe_line(s->pipe.get()); request && !s->stopping) {
                        (void)write_pipe_line(s->pipe.get(), answer(std::move(*request)));
                        ::FlushFileBuffers(s->pipe.get());
                    }
                }
            }
            ::DisconnectNamedPipe(s->pipe.get());
        }
    });
}

Result<std::string> ask_running_instance(std::string_view name, std::string_view request) {
    auto pipe_name = instance_pipe_name(name);
    if (!pipe_name) return std::move(pipe_name).take_error();
    // The running instance may be between its claim and its waiting, or
    // busy with another start.
    if (!::WaitNamedPipeW(pipe_name->c_str(), 3000)) return win32::last_error();
    // Identification only: the server may not act as this user.
    const Handle pipe(::CreateFileW(pipe_name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe.valid()) return win32::last_error();
    if (!pipe_peer_is_this_user(pipe.get(), false))
        return fail("the running instance belongs to another user");
    if (!write_pipe_line(pipe.get(), request)) return fail("the running instance did not take the request");
    auto line = read_pipe_line(pipe.get());
    if (!line) return fail("the running instance did not answer");
    return std::move(*line);
}

}  // namespace tw::platform
