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

// Laying out a large index is shared out to threads, at most this many,
// each given at least this many rows.
inline constexpr size_t kMaxLayoutThreads = 8;
inline constexpr size_t kLayoutRowsPerThread = 65536;
// The fresh memory of a large index is written to first by threads taking
// chunks of this many bytes.
inline constexpr size_t kFaultInChunkBytes = size_t{2} << 20;

// A walker thread writes its rows into a first segment of this many rows,
// then into segments of at least the next many (large enough for large
// pages), each twice the last up to the largest (a folder with more
// entries gets a segment of its own). Its names start with room for this
// many bytes, then grow to the next many at once.
inline constexpr size_t kWalkSegmentRows = 1024;
inline constexpr size_t kWalkLargeSegmentRows = 65536;
inline constexpr size_t kMaxWalkSegmentRows = 262144;
inline constexpr size_t kWalkNameBytes = 65536;
inline constexpr size_t kWalkLargeNameBytes = size_t{4} << 20;

// Entries one listing or one search answers.
inline constexpr uint64_t kDefaultListLimit = 200;
inline constexpr uint64_t kDefaultSearchLimit = 500;
inline constexpr uint64_t kMaxAnswerEntries = 5000;
// Cells of the nested map.
inline constexpr uint64_t kDefaultMapCells = 20000;
inline constexpr uint64_t kMaxMapCells = 200000;
// A search over many rows is shared out to threads, at most this many, each
// given at least this many rows; each keeps at most twice the answer's
// entries and this many more before it drops the smaller ones.
inline constexpr size_t kMaxSearchThreads = 8;
inline constexpr size_t kSearchRowsPerThread = 65536;
inline constexpr size_t kSearchKeepSlack = 4096;
// The rows of a result's folder tree that the page is sent at once (the
// largest folders opened first; the rest it asks for when it goes there),
// and the unreadable folders whose way down is always sent.
inline constexpr size_t kPageTreeRows = 4000;
inline constexpr size_t kPageTreeFailures = 1000;
// Characters of a search pattern.
inline constexpr size_t kMaxPatternLength = 4096;

}  // namespace tw::index
