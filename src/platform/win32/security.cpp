// The running user's identity, and access lists that admit that user alone.
#include <windows.h>
// After windows.h, whose types they use:
#include <sddl.h>

#include <vector>

#include "platform/win32/wide.hpp"

namespace tw::platform::win32 {

Result<std::wstring> user_sid_text() { return process_user_sid_text(::GetCurrentProcess()); }

Result<std::wstring> process_user_sid_text(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return last_error();
    const Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return last_error();
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return last_error();
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return last_error();
    std::wstring out(text);
    ::LocalFree(text);
    return out;
}

Result<OwnerOnly> OwnerOnly::create() {
    auto sid = user_sid_text();
    if (!sid) return std::move(sid).take_error();
    // "P": protected, nothing inherited; one entry: full access for the user,
    // passed on to what a folder holds.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return last_error();
    return OwnerOnly(descriptor);
}

}  // namespace tw::platform::win32
