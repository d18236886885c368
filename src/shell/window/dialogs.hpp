// The native file choosers behind the bridge's two dialog commands.
#pragma once

#include <gtk/gtk.h>

#include "shell/window/api.h"

namespace tw::window {

// Shows a chooser for `request` over `parent` and calls `done` once with
// the chosen paths (none when cancelled). Main loop only.
void choose_files(GtkWindow* parent, const tw_dialog_request& request, tw_chosen_fn done, void* done_context);

}  // namespace tw::window
