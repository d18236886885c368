// Texts that several subsystems answer with.
#pragma once

namespace tw {

inline constexpr const char* kPathMissingPrefix = "路径不存在: ";

}  // namespace tw
