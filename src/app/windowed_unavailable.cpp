// The windowed mode of a build without the shells.
#include <cstdio>

#include "app/dump.hpp"
#include "app/windowed.hpp"

namespace tw::app {

int run_windowed() {
    std::fprintf(stderr,
                 "error while running tarnwell: this build has no windowed mode yet; use the dump mode "
                 "(--dump FOLDER, --dump-file FILE, --dump-multi FOLDER...)\n");
    return kExitFailure;
}

}  // namespace tw::app
