// A snapshot file as the store reads it: whole when comparing, meta only
// when listing, with one parser reused from file to file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/record.hpp"
#include "snapshot/store.hpp"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto whole = tw::snapshot::parse_snapshot(text);

    static tw::json::Document listing_parser;
    std::string copy = text;
    auto head = tw::snapshot::parse_snapshot(copy, listing_parser, false);

    // Listing and loading agree on what is a snapshot.
    check(bool(whole) == bool(head));
    if (!whole) {
        check(whole.error() == head.error());
        check(whole.error().find(" at line ") != std::string::npos);
        return 0;
    }
    using tw::snapshot::kSnapshotMetaRecord;
    check(tw::json::to_text(whole->meta, kSnapshotMetaRecord) ==
          tw::json::to_text(head->meta, kSnapshotMetaRecord));
    check(head->entries.empty());
    return 0;
}
