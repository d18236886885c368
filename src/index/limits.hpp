// The bounds of the index of a result and of the questions asked of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::index {

// Rows and name bytes are counted in 32 bits: a result beyond this many
// entries, or this many bytes of names, gets no index (its commands say so).
inline constexpr uint64_t kMaxEntries = 0xFFFFFFF0u;
inline constexpr uint64_t kMaxNameBytes = 0xFFFFFFF0u;
// A name longer than this is kept cut to it (no system writes one).
inline constexpr size_t kMaxNameLength = 0xFFFF;

// Entries one listing or one search answers.
inline constexpr uint64_t kDefaultListLimit = 200;
inline constexpr uint64_t kDefaultSearchLimit = 500;
inline constexpr uint64_t kMaxAnswerEntries = 5000;
// Cells of the nested map.
inline constexpr uint64_t kDefaultMapCells = 20000;
inline constexpr uint64_t kMaxMapCells = 200000;
// Characters of a search pattern.
inline constexpr size_t kMaxPatternLength = 4096;

}  // namespace tw::index
