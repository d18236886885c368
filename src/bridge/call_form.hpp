// How the caller wants its answer written, beside the arguments: the
// shell takes it from the call's envelope, not from the arguments.
#pragma once

namespace tw::bridge {

struct CallForm {
    // The tree of a scan result in rows instead of nodes (the page asks so:
    // a quarter of the text to send and parse).
    bool trees_in_rows = false;
};

}  // namespace tw::bridge
