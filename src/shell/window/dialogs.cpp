/*
 * Builds a GTK native file chooser from a tw_dialog_request and reports the result through the
 * caller's callback. choose_files maps the request to an action, button labels, a start folder, a
 * proposed name and filters. It then hands an OpenChooser record to the response signal.
 * on_response takes that record back, copies the chosen file names, calls done with them and
 * releases the chooser.
 */
#include "shell/window/dialogs.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tw::window {
namespace {

// A heap record that lives from show until the response signal; it holds the only reference this
// code keeps to the chooser.
struct OpenChooser {
    GtkFileChooserNative* chooser;
    tw_chosen_fn done;
    void* done_context;
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    // Takes ownership of the record released in choose_files, so it is freed when this returns.
    std::unique_ptr<OpenChooser> open(static_cast<OpenChooser*>(data));
    std::vector<std::string> paths;
    // Any other response, such as cancel or closing the dialog, leaves paths empty, so done gets a
    // count of 0.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(open->chooser));
        for (GSList* n = names; n; n = n->next) {
            // Each name is copied before its GLib string is freed, so the pointers passed to done
            // stay valid during the call.
            paths.emplace_back(static_cast<const char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
    }
    // The pointer array points into `paths`; anything done wants to keep beyond its return must be
    // copied.
    std::vector<const char*> pointers;
    pointers.reserve(paths.size());
    for (const std::string& p : paths) pointers.push_back(p.c_str());
    open->done(open->done_context, pointers.data(), pointers.size());
    // Drops the reference from gtk_file_chooser_native_new only after done, so the chooser
    // outlives the callback.
    g_object_unref(open->chooser);
}

}  // namespace

void choose_files(GtkWindow* parent, const tw_dialog_request& r, tw_chosen_fn done, void* done_context) {
    const bool save = r.save != 0;
    // Save wins over directory, and directory over open: save=1 with directory=1 still gives a
    // save dialog.
    const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = r.title ? r.title : "";
    // The page names the buttons in its language; a page that does not gets the defaults.
    const std::string accept = r.accept_label && *r.accept_label ? r.accept_label : save ? "保存" : "选择";
    const std::string cancel = r.cancel_label && *r.cancel_label ? r.cancel_label : "取消";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), parent, action, accept.c_str(), cancel.c_str());
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    // Multiple selection is only asked for when opening; a save dialog picks one name.
    gtk_file_chooser_set_select_multiple(fc, !save && r.multiple);
    if (r.start_folder && *r.start_folder) gtk_file_chooser_set_current_folder(fc, r.start_folder);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        const std::string p = r.default_path ? r.default_path : "";
        // default_path is split at its last slash: "/tmp/a.txt" opens in /tmp with the name a.txt,
        // "/a.txt" opens in the root, and "a.txt" only sets the name. A folder set here replaces
        // the one from start_folder.
        const size_t slash = p.rfind('/');
        if (slash != std::string::npos)
            gtk_file_chooser_set_current_folder(fc, slash == 0 ? "/" : p.substr(0, slash).c_str());
        gtk_file_chooser_set_current_name(fc, slash == std::string::npos ? p.c_str() : p.c_str() + slash + 1);
    }
    for (size_t i = 0; i < r.filter_count; ++i) {
        const tw_dialog_filter& f = r.filters[i];
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name ? f.name : "");
        for (size_t e = 0; e < f.extension_count; ++e)
            gtk_file_filter_add_pattern(filter, (std::string("*.") + f.extensions[e]).c_str());
        gtk_file_chooser_add_filter(fc, filter);
    }
    auto open = std::make_unique<OpenChooser>(OpenChooser{chooser, done, done_context});
    // The record is released to the signal, and on_response reclaims it.
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), open.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace tw::window
