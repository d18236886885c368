/*
 * Runs the GTK window with a WebKit view as the window module's shell, talking to the host only
 * through the tw_host_api table. run builds the window, registers the app's URI scheme (served by
 * on_scheme_request from host.page) and a script message handler, injects the bridge script and
 * attaches the page callbacks to the host. It then spins gtk_main until the window closes or a
 * stop signal arrives, and calls host.stop last. Page messages flow from on_message through
 * host.call to on_reply; events flow from the host through deliver to the main loop. Replies and
 * events from other threads are posted to the main loop before they touch the web view.
 */
#include "shell/window/window_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/window/dialogs.hpp"

namespace tw::window {
namespace {

// The window's title until the page gives its own, in its language.
constexpr const char* kTitle = "Tarnwell";
// The page's address; on_scheme_request answers its path "/" with the host's page.
constexpr const char* kPageUri = "tarnwell://app/";
constexpr const char* kScheme = "tarnwell";

// A unique_ptr deleter for GObjects; a null pointer is skipped.
template <class T>
struct GObjectDeleter {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Any non-empty value other than "0" turns forwarding on; the variable is read afresh on each
// call.
bool forward_console() {
    const char* v = std::getenv("TARNWELL_CONSOLE");
    return v && *v && std::string(v) != "0";
}

// Drops GLib's log messages, unless the page's console goes to standard
// error too: the program writes nothing else to the standard streams.
GLogWriterOutput quiet_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    if (forward_console()) return g_log_writer_default(level, fields, n, nullptr);
    return G_LOG_WRITER_HANDLED;
}

// A text as a script's string literal.
std::string script_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// A reply the page waits for, with the script context to build it in.
struct PendingReply {
    // Both are referenced in on_message while the host works on the call, and are released once in
    // finish_reply.
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

struct PostedAnswer {
    PendingReply pending;
    bool ok;
    std::string text;
};

// Must run on the main loop. A success returns the answer's JSON text to the page as a JS string,
// and a failure rejects with the text; then both references taken in on_message are dropped.
void finish_reply(const PostedAnswer& a) {
    if (a.ok) {
        JSCValue* value = jsc_value_new_string(a.pending.context, a.text.c_str());
        webkit_script_message_reply_return_value(a.pending.reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(a.pending.reply, a.text.c_str());
    }
    webkit_script_message_reply_unref(a.pending.reply);
    g_object_unref(a.pending.context);
}

gboolean on_posted_answer(gpointer data) {
    // Takes back the answer released by on_reply; returning G_SOURCE_REMOVE makes the idle source
    // run once.
    std::unique_ptr<PostedAnswer> posted(static_cast<PostedAnswer*>(data));
    finish_reply(*posted);
    return G_SOURCE_REMOVE;
}

// The host's answer, on any thread: the web view is touched on the main
// loop only.
void on_reply(void* context, int ok, const char* text, size_t size) {
    // Owns the PendingReply allocated in on_message; the text is copied so that it can outlive
    // this call when the answer is posted.
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(context));
    auto posted = std::make_unique<PostedAnswer>(PostedAnswer{*pending, ok != 0, std::string(text, size)});
    // When already on the thread that owns the main loop, as for the replies on_message gives
    // itself, the answer is finished at once instead of waiting for an idle pass.
    if (g_main_context_is_owner(g_main_context_default())) {
        finish_reply(*posted);
        return;
    }
    g_idle_add(on_posted_answer, posted.release());
}

class WindowShell;

// An event on its way to the main loop; the shell pointer must stay valid until the event runs.
struct PostedEvent {
    WindowShell* shell;
    std::string name;
    std::string payload;
};

class WindowShell {
public:
    explicit WindowShell(const tw_host_api& host) : host_(host) {}

    // Returns false only before anything is built; once the loop has run, it returns true.
    bool run(std::string& error) {
        if (!host_.bridge_script || !host_.bridge_script_size) {
            error = "the window bridge script is missing from the build";
            return false;
        }
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), kTitle);
        gtk_window_set_default_size(GTK_WINDOW(window_), 1120, 760);
        GdkGeometry hints{};
        hints.min_width = 800;
        hints.min_height = 600;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
        set_icon();
        // Closing the window ends gtk_main, which lets run go on to stop the host.
        g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

        GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
        webkit_web_context_register_uri_scheme(context.get(), kScheme, &WindowShell::on_scheme_request, this,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
        // The scheme is treated as secure and allowed in CORS requests, so the page's loads from
        // its own scheme are not blocked as insecure or cross-origin.
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        g_signal_connect(content.get(), "script-message-with-reply-received::tarnwell",
                         G_CALLBACK(&WindowShell::on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "tarnwell",
                                                                               nullptr);
        std::string source(host_.bridge_script, host_.bridge_script_size);
        // The flag is set ahead of the bridge script, which runs at document start in the top
        // frame only.
        if (forward_console()) source = "window.__TARNWELL_FORWARD_CONSOLE__ = true;\n" + source;
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                             "user-content-manager", content.get(), nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        // The inspector is enabled only when console forwarding is on.
        webkit_settings_set_enable_developer_extras(settings, forward_console());
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowShell::on_decide_policy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&WindowShell::on_load_changed), this);
        g_signal_connect(view_, "notify::title", G_CALLBACK(&WindowShell::on_title), this);
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(&WindowShell::on_drag_data), this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

        // Attached before the page loads, so the host knows the page before any call or event. The
        // record lives on run's stack until after stop.
        const tw_window_page page{this, &WindowShell::deliver, &WindowShell::set_clipboard,
                                  &WindowShell::choose};
        host_.attach(host_.host, &page);

        // SIGINT and SIGTERM quit the loop just as closing the window does, so host.stop still
        // runs.
        g_unix_signal_add(SIGINT, &WindowShell::on_stop_signal, this);
        g_unix_signal_add(SIGTERM, &WindowShell::on_stop_signal, this);

        gtk_widget_show_all(window_);
        webkit_web_view_load_uri(view_, kPageUri);
        // Blocks until gtk_main_quit is called, from the destroy signal or a stop signal.
        gtk_main();

        // The host's threads end before the loop's resources go.
        host_.stop(host_.host);
        return true;
    }

private:
    void set_icon() {
        // A missing or undecodable icon leaves the window without one.
        if (!host_.icon || !host_.icon_size) return;
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        if (gdk_pixbuf_loader_write(loader.get(), host_.icon, host_.icon_size, nullptr) &&
            gdk_pixbuf_loader_close(loader.get(), nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
                gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
        }
    }

    // ---- what the host asks of the page ----

    // Any thread: events go to the main loop, where the web view lives.
    static void deliver(void* self, const char* event, const char* payload, size_t size) {
        // Copies the event and payload and posts them, so no WebKit call happens on the calling
        // thread.
        auto posted = std::make_unique<PostedEvent>(
            PostedEvent{static_cast<WindowShell*>(self), std::string(event), std::string(payload, size)});
        g_idle_add(&WindowShell::on_posted_event, posted.release());
    }

    static gboolean on_posted_event(gpointer data) {
        std::unique_ptr<PostedEvent> event(static_cast<PostedEvent*>(data));
        // A later start handed its folders over: the window comes forward.
        if (event->name == "start-request") gtk_window_present(GTK_WINDOW(event->shell->window_));
        // A page that started loading again meanwhile has no bridge yet.
        const std::string script = "window.__TARNWELL_EVENT__ && window.__TARNWELL_EVENT__(" +
                                   script_string(event->name) + "," + event->payload + ")";
        // Fire and forget: with no callback, the script's result and errors are ignored.
        webkit_web_view_evaluate_javascript(event->shell->view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        return G_SOURCE_REMOVE;
    }

    // Always reports success; gtk_clipboard_store asks the clipboard manager to keep the text
    // after the window exits.
    static int set_clipboard(void*, const char* text, size_t size) {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text, static_cast<gint>(size));
        gtk_clipboard_store(clipboard);
        return 1;
    }

    static void choose(void* self, const tw_dialog_request* request, tw_chosen_fn done, void* done_context) {
        // Runs on the main loop, as api.h requires; the request is read before choose_files
        // returns.
        choose_files(GTK_WINDOW(static_cast<WindowShell*>(self)->window_), *request, done, done_context);
    }

    // The window is titled as the page is.
    static void on_title(WebKitWebView* view, GParamSpec*, gpointer self) {
        const gchar* title = webkit_web_view_get_title(view);
        if (title && *title)
            gtk_window_set_title(GTK_WINDOW(static_cast<WindowShell*>(self)->window_), title);
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* shell = static_cast<WindowShell*>(self);
        // Every load start, reloads included, makes the host hold events until the next ready
        // message.
        if (event == WEBKIT_LOAD_STARTED) shell->host_.page_loading(shell->host_.host);
    }

    // ---- page requests ----

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
        auto* shell = static_cast<WindowShell*>(self);
        // Every branch passes the pending reply either to on_reply or to host.call, which calls
        // on_reply once, so the references taken here are always released.
        const std::string kind = property(message, "kind");
        auto pending = std::make_unique<PendingReply>(
            PendingReply{webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
        if (kind == "ready") {
            shell->host_.page_ready(shell->host_.host);
            // Ready and console messages are answered at once with JSON null; this runs on the
            // main loop, so finish_reply runs directly.
            on_reply(pending.release(), 1, "null", 4);
        } else if (kind == "console") {
            if (forward_console())
                std::fprintf(stderr, "[page %s] %s\n", property(message, "level").c_str(),
                             property(message, "text").c_str());
            on_reply(pending.release(), 1, "null", 4);
        } else if (kind == "invoke") {
            const std::string cmd = property(message, "cmd");
            const std::string args = property(message, "args");
            // args is passed with its size, so it need not end in NUL; a missing or non-string cmd
            // or args arrives as an empty string.
            shell->host_.call(shell->host_.host, cmd.c_str(), args.data(), args.size(), on_reply,
                              pending.release());
        } else {
            // Any other kind is rejected with a fixed text.
            const std::string unknown = "unknown message";
            on_reply(pending.release(), 0, unknown.c_str(), unknown.size());
        }
        // TRUE tells WebKit the message is handled and its reply will come, here or later through
        // on_reply.
        return TRUE;
    }

    // A missing or non-string property yields an empty string, so callers cannot tell it from "".
    static std::string property(JSCValue* object, const char* name) {
        JSCValue* v = jsc_value_object_get_property(object, name);
        std::string out;
        if (v && jsc_value_is_string(v)) {
            gchar* s = jsc_value_to_string(v);
            out = s;
            g_free(s);
        }
        if (v) g_object_unref(v);
        return out;
    }

    // ---- the page itself ----

    struct PageResponse {
        std::string body;
        std::string policy;
    };

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* shell = static_cast<WindowShell*>(self);
        const std::string path = webkit_uri_scheme_request_get_path(request);
        PageResponse page;
        std::string type;
        // The host builds the page with a fresh nonce for the scheme's own origin; the lambda
        // copies body and policy into `page`, because host.page calls it before returning.
        if (path == "/" || path == "/index.html") {
            shell->host_.page(
                shell->host_.host, "tarnwell:",
                [](void* out, const char* body, size_t size, const char* policy) {
                    *static_cast<PageResponse*>(out) = {std::string(body, size), policy};
                },
                &page);
            type = "text/html; charset=utf-8";
        } else if (path == "/favicon.ico" && shell->host_.icon_size) {
            page.body.assign(reinterpret_cast<const char*>(shell->host_.icon), shell->host_.icon_size);
            type = "image/png";
        } else {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const gsize size = page.body.size();
        // The body is duplicated into GLib memory that the stream frees, because `page` is
        // destroyed when this handler returns.
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
            g_memdup2(page.body.data(), size), static_cast<gssize>(size), g_free));
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
        webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Only the page response carries a policy. no-store makes each load fetch the page again,
        // with a new nonce.
        if (!page.policy.empty())
            soup_message_headers_append(headers, "Content-Security-Policy", page.policy.c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // The app's own scheme only; other links go to the host's link policy.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
        // Responses and other kinds of decisions keep WebKit's default handling.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Navigation inside the app's scheme proceeds. A new window is refused even for the
        // scheme, and every other URI is offered to the host's link policy and then ignored here,
        // whether or not the host opened it.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            uri.rfind(std::string(kScheme) + ":", 0) == 0)
            return FALSE;
        const tw_host_api& host = static_cast<WindowShell*>(self)->host_;
        (void)host.open_link(host.host, uri.c_str(),
                             webkit_navigation_action_is_user_gesture(action) ? 1 : 0);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // WebKit gives the page no paths for dropped files; GTK's drag data has
    // them as URIs.
    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                             gpointer self) {
        // Drops that carry no URIs give null and are ignored; URIs that do not name local files
        // are skipped by g_filename_from_uri.
        gchar** uris = gtk_selection_data_get_uris(data);
        if (!uris) return;
        std::vector<std::string> paths;
        for (gchar** u = uris; *u; ++u) {
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
        std::vector<const char*> pointers;
        pointers.reserve(paths.size());
        for (const std::string& p : paths) pointers.push_back(p.c_str());
        const tw_host_api& host = static_cast<WindowShell*>(self)->host_;
        // Nothing is sent when no dropped item maps to a local path.
        if (!pointers.empty()) host.dropped(host.host, pointers.data(), pointers.size());
    }

    // Returning G_SOURCE_REMOVE removes the handler after its first signal.
    static gboolean on_stop_signal(gpointer) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }

    // A reference to the caller's table, which must outlive run.
    const tw_host_api& host_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace

bool open_display() {
    // The log writer is installed before GTK starts, so messages from start-up are filtered too;
    // false means no display could be opened.
    g_log_set_writer_func(quiet_log, nullptr, nullptr);
    return gtk_init_check(nullptr, nullptr);
}

bool run_window(const tw_host_api& host, std::string& error) {
    // The shell lives in this stack frame for the whole run, so the pointers given to signals and
    // to the host stay valid until stop returns.
    WindowShell shell(host);
    return shell.run(error);
}

}  // namespace tw::window
