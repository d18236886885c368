/*
 * Finds a shared module beside the executable, resolves its open-display and run entry points, and
 * drives it through a table of C callbacks. run builds a WindowHost on its own stack and gives its
 * address to the module as the opaque host pointer. Each callback casts that pointer back and
 * forwards to Host, tagging page calls with the id that attach received. File-dialog calls become
 * a native dialog request whose heap-held reply record comes back through on_chosen. The host is
 * stopped once the module's run returns, whether it succeeded or not.
 */
#include "shell/window_loader.hpp"

#include <optional>
#include <vector>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/modules.hpp"
#include "platform/paths.hpp"
#include "shell/dialogs.hpp"
#include "shell/page.hpp"
#include "shell/window/api.h"

namespace tw::shell {
namespace {

// The host as the module sees it: the page it serves and its one page.
struct WindowHost {
    Host& host;
    PageAssets assets;
    Result<std::string> page;
    // Set by attach; until then show_dialog answers with an error.
    std::optional<tw_window_page> window;
    Host::PageId page_id = 0;
    // The module calls from its main loop alone: no lock.
    DialogFolders dialog_folders;
};

// host must be the api.host pointer that run set, a WindowHost still alive on run's stack.
WindowHost& of(void* host) { return *static_cast<WindowHost*>(host); }

void serve_page(void* host, const char* self_source, tw_page_fn take, void* context) {
    WindowHost& w = of(host);
    // A new nonce for each response, used in both the body and the policy so the two agree.
    auto nonce = fresh_nonce();
    if (!w.page || !nonce) {
        const std::string why = !w.page ? w.page.error() : nonce.error();
        take(context, why.data(), why.size(), "");
        return;
    }
    const std::string body = page_for_response(*w.page, *nonce, "", w.host.page_head());
    const std::string policy = content_security_policy(self_source, w.assets.page_script_hash, "", *nonce);
    // body and policy are locals, so take must copy what it needs before serve_page returns.
    take(context, body.data(), body.size(), policy.c_str());
}

void attach(void* host, const tw_window_page* page) {
    WindowHost& w = of(host);
    w.window = *page;
    // The page struct is copied by value into both lambdas, so they keep the module's function
    // pointers and context after attach returns.
    const tw_window_page p = *page;
    w.page_id = w.host.attach_page(
        [p](std::string_view event, std::string_view payload) {
            // event is copied into a std::string to get the NUL terminator a string_view does not
            // promise; payload goes with its size.
            p.deliver(p.context, std::string(event).c_str(), payload.data(), payload.size());
        },
        [p](std::string_view text) -> Result<void> {
            if (!p.set_clipboard(p.context, text.data(), text.size()))
                return fail("the clipboard cannot be set");
            return {};
        });
}

void page_ready(void* host) { of(host).host.page_ready(of(host).page_id); }
void page_loading(void* host) { of(host).host.page_loading(of(host).page_id); }

void answer(tw_reply_fn reply, void* context, const Result<std::string>& r) {
    const std::string& text = r ? *r : r.error();
    reply(context, r ? 1 : 0, text.c_str(), text.size());
}

// A dialog that is open: where its answer goes.
struct OpenDialog {
    WindowHost& w;
    tw_reply_fn reply;
    void* context;
    bool multiple;
};

void on_chosen(void* context, const char* const* paths, size_t count) {
    // Takes back ownership and deletes the record on return, so each dialog's context must reach
    // on_chosen exactly once.
    std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(context));
    const std::vector<std::string> chosen(paths, paths + count);
    remember_dialog_choice(open->w.dialog_folders, chosen);
    answer(open->reply, open->context, dialog_answer(chosen, open->multiple));
}

void show_dialog(WindowHost& w, const DialogOptions& o, tw_reply_fn reply, void* context) {
    if (!w.window) return answer(reply, context, fail("the window has no page"));
    // The request holds only pointers into o's strings and these locals, so it is valid only
    // during the choose call below.
    std::vector<std::vector<const char*>> extensions;
    std::vector<tw_dialog_filter> filters;
    for (const DialogFilter& f : o.filters) {
        auto& e = extensions.emplace_back();
        for (const std::string& x : f.extensions) e.push_back(x.c_str());
    }
    for (size_t i = 0; i < o.filters.size(); ++i)
        filters.push_back({o.filters[i].name.c_str(), extensions[i].data(), extensions[i].size()});
    const std::string start_folder = dialog_start_folder(w.dialog_folders);
    const tw_dialog_request request{o.save ? 1 : 0,        o.directory ? 1 : 0,    o.multiple ? 1 : 0,
                                    o.title.c_str(),       o.default_path.c_str(), filters.data(),
                                    filters.size(),        start_folder.c_str(),   o.accept_label.c_str(),
                                    o.cancel_label.c_str()};
    auto open = std::make_unique<OpenDialog>(OpenDialog{w, reply, context, o.multiple});
    w.window->choose(w.window->context, &request, on_chosen, open.release());
}

void call(void* host, const char* name, const char* args, size_t size, tw_reply_fn reply, void* context) {
    WindowHost& w = of(host);
    std::string json(args, size);
    // Empty arguments become an empty JSON object before dialog matching and host dispatch.
    if (json.empty()) json = "{}";
    // Dialog commands go to the native dialog; every other name goes to the host, whose reply is
    // passed back through the module's callback.
    if (auto dialog = dialog_request(name, json)) return show_dialog(w, *dialog, reply, context);
    w.host.call(
        name, std::move(json), [reply, context](const Result<std::string>& r) { answer(reply, context, r); },
        w.page_id);
}

void dropped(void* host, const char* const* paths, size_t count) {
    of(host).host.emit_dropped(std::vector<std::string>(paths, paths + count));
}

int open_link(void* host, const char* url, int user_gesture) {
    return of(host).host.open_link(url, user_gesture != 0) ? 1 : 0;
}

void stop(void* host) { of(host).host.stop(); }
#ifndef TARNWELL_MODULE_RELATIVE_DIR
#define TARNWELL_MODULE_RELATIVE_DIR "../lib/tarnwell"
#endif

// Beside the executable in the build tree; in the installed module folder,
// relative to the executable's, once installed.
std::optional<std::string> find_module() {
    const std::string dir = platform::executable_dir();
    const std::string name = platform::module_file_name("tarnwell_window");
    // Tried in order, the file beside the executable first and then the installed folder; the
    // first path that exists wins.
    for (const std::string& candidate :
         {platform::joined_path(dir, name),
          platform::joined_path(platform::joined_path(dir, TARNWELL_MODULE_RELATIVE_DIR), name)}) {
        if (platform::stat_path(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<WindowModule>> WindowModule::load() {
    const std::optional<std::string> found = find_module();
    if (!found) return fail("this build has no window shell");
    const std::string& path = *found;
    auto m = std::make_shared<WindowModule>(Key{});
    auto module = platform::load_module(path);
    if (!module) return fail("cannot load the window shell: " + module.error());
    m->open_display_ = reinterpret_cast<tw_window_open_display_fn>(
        platform::module_symbol(*module, "tarnwell_window_open_display"));
    m->run_ = reinterpret_cast<tw_window_run_fn>(platform::module_symbol(*module, "tarnwell_window_run"));
    if (!m->open_display_ || !m->run_) return fail("the window shell module is incomplete");
    return m;
}

bool WindowModule::open_display() const { return open_display_() != 0; }

Result<void> WindowModule::run(Host& host, std::function<std::string()> dialog_folder) const {
    platform::ignore_broken_pipe();
    PageAssets assets = page_assets();
    const EmbeddedScript* bridge = find_script(assets, "window_bridge");
    if (!bridge) return fail("the window bridge script is missing from the build");
    const EmbeddedScript* icon = find_script(assets, "icon");
    // w lives in this stack frame and the module reaches it only through api.host, so no callback
    // may run after run_ returns.
    WindowHost w{host, assets, decompress_page(assets), std::nullopt, 0, {std::move(dialog_folder), {}}};
    if (!w.page) return fail(w.page.error());

    tw_host_api api{};
    api.version = TW_WINDOW_API_VERSION;
    api.host = &w;
    api.bridge_script = bridge->text.data();
    api.bridge_script_size = bridge->text.size();
    if (icon) {
        api.icon = reinterpret_cast<const unsigned char*>(icon->text.data());
        api.icon_size = icon->text.size();
    }
    api.page = serve_page;
    api.attach = attach;
    api.page_ready = page_ready;
    api.page_loading = page_loading;
    api.call = call;
    api.dropped = dropped;
    api.open_link = open_link;
    api.stop = stop;

    // Zeroed so it reads as a terminated string if the module writes nothing; its size bounds the
    // module's message.
    char error[512] = {};
    const int ok = run_(&api, error, sizeof error);
    // Stopped on both outcomes, as the header promises, before any error is returned.
    host.stop();
    if (!ok) return fail(error);
    return {};
}

}  // namespace tw::shell
