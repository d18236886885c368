#include "shell/window/window_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include "base/utf8.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "shell/page.hpp"

namespace tw::shell {
namespace {

constexpr const char* kTitle = "Tarnwell - 磁盘空间体检";
constexpr const char* kPageUri = "tarnwell://app/";
constexpr const char* kScheme = "tarnwell";

template <class T>
struct GObjectDeleter {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

std::string base64(const std::string& bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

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

// The dialog options the page sends with "plugin:dialog|open" and "…|save".
struct DialogOptions {
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::string default_path;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

DialogOptions read_dialog_options(std::string args) {
    DialogOptions o;
    json::Document d;
    if (!json::open_document(d, args)) return o;
    auto root = json::root_value(d);
    if (!root) return o;
    (void)json::for_each_field(*root, "a map", [&](std::string_view key, json::od::value v) -> Result<void> {
        if (key != "options") return {};
        return json::for_each_field(v, "a map", [&](std::string_view k, json::od::value ov) -> Result<void> {
            if (k == "directory" || k == "multiple") {
                auto b = json::read_bool(ov);
                (k == "directory" ? o.directory : o.multiple) = b && *b;
            }
            if (k == "title" || k == "defaultPath") {
                auto s = json::read_string(ov);
                if (s) (k == "title" ? o.title : o.default_path) = std::move(*s);
            }
            if (k == "filters") {
                return json::for_each_element(ov, "a sequence", [&](json::od::value fv) -> Result<void> {
                    std::pair<std::string, std::vector<std::string>> filter;
                    auto r = json::for_each_field(fv, "a map", [&](std::string_view fk, json::od::value x) -> Result<void> {
                        if (fk == "name") {
                            auto s = json::read_string(x);
                            if (s) filter.first = *s;
                        }
                        if (fk == "extensions") {
                            return json::for_each_element(x, "a sequence", [&](json::od::value e) -> Result<void> {
                                auto s = json::read_string(e);
                                if (s) filter.second.push_back(*s);
                                return {};
                            });
                        }
                        return {};
                    });
                    o.filters.push_back(std::move(filter));
                    return r;
                });
            }
            return {};
        });
    });
    return o;
}

class WindowShell;

// A reply the page waits for, with the script context to build it in.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

struct PostedEvent {
    WindowShell* shell;
    std::string name;
    std::string payload;
};

struct PostedAnswer {
    WindowShell* shell;
    PendingReply pending;
    Result<std::string> answer;
};

struct OpenDialog {
    WindowShell* shell;
    PendingReply pending;
    bool multiple;
    GtkFileChooserNative* chooser;
};

void finish_reply(PendingReply p, const Result<std::string>& answer) {
    if (answer) {
        JSCValue* value = jsc_value_new_string(p.context, answer->c_str());
        webkit_script_message_reply_return_value(p.reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(p.reply, answer.error().c_str());
    }
    webkit_script_message_reply_unref(p.reply);
    g_object_unref(p.context);
}

class WindowShell {
public:
    WindowShell(const bridge::CommandTable& commands, std::string page, PageAssets assets)
        : page_(std::move(page)), assets_(std::move(assets)), main_thread_(std::this_thread::get_id()) {
        bridge::AppContext app;
        app.emit = [this](std::string_view event, std::string_view payload) { post_event(event, payload); };
        app.clipboard = [](std::string_view text) -> Result<void> {
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
            gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            return {};
        };
        dispatcher_ = std::make_unique<bridge::Dispatcher>(commands, std::move(app));
    }

    Result<void> run() {
        const EmbeddedScript* bridge_script = find_script(assets_, "window_bridge");
        if (!bridge_script) return fail("the window bridge script is missing from the build");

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
        g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

        GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
        webkit_web_context_register_uri_scheme(context.get(), kScheme, &WindowShell::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        g_signal_connect(content.get(), "script-message-with-reply-received::tarnwell",
                         G_CALLBACK(&WindowShell::on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "tarnwell", nullptr);
        std::string source(bridge_script->text);
        if (forward_console()) source = "window.__TARNWELL_FORWARD_CONSOLE__ = true;\n" + source;
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                             content.get(), nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, forward_console());
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowShell::on_decide_policy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&WindowShell::on_load_changed), this);
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(&WindowShell::on_drag_data), this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

        g_unix_signal_add(SIGINT, &WindowShell::on_stop_signal, this);
        g_unix_signal_add(SIGTERM, &WindowShell::on_stop_signal, this);

        gtk_widget_show_all(window_);
        webkit_web_view_load_uri(view_, kPageUri);
        gtk_main();

        // Worker threads end before the loop's resources go: scans are told
        // to stop, then the executor joins its threads.
        dispatcher_->app().cancel->store(true, std::memory_order_relaxed);
        dispatcher_.reset();
        return {};
    }

private:
    void set_icon() {
        const EmbeddedScript* icon = find_script(assets_, "icon");
        if (!icon) return;
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon->text.data()), icon->text.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader.get(), nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
                gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
        }
    }

    // ---- events ----

    // Any thread: events go to the main loop, where the web view lives.
    void post_event(std::string_view name, std::string_view payload) {
        auto event = std::make_unique<PostedEvent>(PostedEvent{this, std::string(name), std::string(payload)});
        g_idle_add(&WindowShell::on_posted_event, event.release());
    }

    static gboolean on_posted_event(gpointer data) {
        std::unique_ptr<PostedEvent> event(static_cast<PostedEvent*>(data));
        event->shell->emit(event->name, event->payload);
        return G_SOURCE_REMOVE;
    }

    // Main loop only. Until the page's bridge has said it is ready, events
    // wait, so that none is evaluated before the bridge exists.
    void emit(const std::string& name, const std::string& payload) {
        if (!ready_) {
            queued_.emplace_back(name, payload);
            return;
        }
        std::string script = "window.__TARNWELL_EVENT__(";
        json::append_quoted(script, name);
        script += "," + payload + ")";
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_STARTED) static_cast<WindowShell*>(self)->ready_ = false;
    }

    // ---- page requests ----

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
        auto* shell = static_cast<WindowShell*>(self);
        const std::string kind = property(message, "kind");
        PendingReply pending{webkit_script_message_reply_ref(reply),
                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
        if (kind == "ready") {
            shell->ready_ = true;
            std::deque<std::pair<std::string, std::string>> queued;
            queued.swap(shell->queued_);
            for (auto& [name, payload] : queued) shell->emit(name, payload);
            finish_reply(pending, std::string("null"));
        } else if (kind == "console") {
            if (forward_console())
                std::fprintf(stderr, "[page %s] %s\n", property(message, "level").c_str(), property(message, "text").c_str());
            finish_reply(pending, std::string("null"));
        } else if (kind == "invoke") {
            shell->invoke(property(message, "cmd"), property(message, "args"), pending);
        } else {
            finish_reply(pending, fail("unknown message"));
        }
        return TRUE;
    }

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

    void invoke(const std::string& cmd, std::string args, PendingReply pending) {
        if (cmd == "plugin:dialog|open" || cmd == "plugin:dialog|save") {
            open_dialog(cmd == "plugin:dialog|save", read_dialog_options(std::move(args)), pending);
            return;
        }
        const bool known = dispatcher_->dispatch(cmd, std::move(args), [this, pending](Result<std::string> answer) {
            if (std::this_thread::get_id() == main_thread_) {
                finish_reply(pending, answer);
                return;
            }
            auto posted = std::make_unique<PostedAnswer>(PostedAnswer{this, pending, std::move(answer)});
            g_idle_add(&WindowShell::on_posted_answer, posted.release());
        });
        if (!known) finish_reply(pending, fail(bridge::not_found_text(cmd)));
    }

    static gboolean on_posted_answer(gpointer data) {
        std::unique_ptr<PostedAnswer> posted(static_cast<PostedAnswer*>(data));
        finish_reply(posted->pending, posted->answer);
        return G_SOURCE_REMOVE;
    }

    // ---- dialogs ----

    void open_dialog(bool save, const DialogOptions& o, PendingReply pending) {
        const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            o.title.empty() ? nullptr : o.title.c_str(), GTK_WINDOW(window_), action, save ? "保存" : "选择", "取消");
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(fc, !save && o.multiple);
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
            const std::string& p = o.default_path;
            const size_t slash = p.rfind('/');
            if (slash != std::string::npos) gtk_file_chooser_set_current_folder(fc, slash == 0 ? "/" : p.substr(0, slash).c_str());
            gtk_file_chooser_set_current_name(fc, slash == std::string::npos ? p.c_str() : p.c_str() + slash + 1);
        }
        for (const auto& [name, extensions] : o.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, name.c_str());
            for (const std::string& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_chooser_add_filter(fc, filter);
        }
        auto open = std::make_unique<OpenDialog>(OpenDialog{this, pending, !save && o.multiple, chooser});
        g_signal_connect(chooser, "response", G_CALLBACK(&WindowShell::on_dialog_response), open.release());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    static void on_dialog_response(GtkNativeDialog*, gint response, gpointer data) {
        std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
        std::string answer = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
            std::vector<std::string> paths;
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(open->chooser));
            for (GSList* n = names; n; n = n->next) {
                paths.push_back(lossy_utf8(static_cast<const char*>(n->data)));
                g_free(n->data);
            }
            g_slist_free(names);
            if (!paths.empty()) {
                answer.clear();
                json::Writer w(answer, json::Style::compact);
                if (open->multiple) {
                    w.begin_array();
                    for (const std::string& p : paths) w.string(p);
                    w.end_array();
                } else {
                    w.string(paths.front());
                }
            }
        }
        finish_reply(open->pending, answer);
        g_object_unref(open->chooser);
    }

    // ---- the page itself ----

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* shell = static_cast<WindowShell*>(self);
        const std::string path = webkit_uri_scheme_request_get_path(request);
        std::string body, type, csp;
        if (path == "/" || path == "/index.html") {
            auto nonce = platform::random_bytes(16);
            const std::string n = base64(nonce ? *nonce : std::string(16, '\0'));
            body = page_for_response(shell->page_, n, "");
            type = "text/html; charset=utf-8";
            csp = content_security_policy("tarnwell:", shell->assets_.page_script_hash, "", n);
        } else if (const EmbeddedScript* icon = find_script(shell->assets_, "icon"); icon && path == "/favicon.ico") {
            body = std::string(icon->text);
            type = "image/png";
        } else {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const gsize size = body.size();
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(g_memdup2(body.data(), size), static_cast<gssize>(size), g_free));
        GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
        webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // The app's own scheme only; web links go to the default browser.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.rfind(std::string(kScheme) + ":", 0) == 0)
            return FALSE;
        const bool web = uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0;
        if (web && webkit_navigation_action_is_user_gesture(action)) (void)platform::launch({"xdg-open", uri});
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // WebKit gives the page no paths for dropped files; GTK's drag data has
    // them as URIs.
    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                             gpointer self) {
        gchar** uris = gtk_selection_data_get_uris(data);
        if (!uris) return;
        std::string payload;
        json::Writer w(payload, json::Style::compact);
        w.begin_object();
        w.key("paths");
        w.begin_array();
        size_t count = 0;
        for (gchar** u = uris; *u; ++u) {
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                w.string(lossy_utf8(path));
                ++count;
                g_free(path);
            }
        }
        w.end_array();
        w.end_object();
        g_strfreev(uris);
        if (count) static_cast<WindowShell*>(self)->emit("file-drop", payload);
    }

    static gboolean on_stop_signal(gpointer) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }

    std::string page_;
    PageAssets assets_;
    std::thread::id main_thread_;
    std::unique_ptr<bridge::Dispatcher> dispatcher_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool ready_ = false;
    std::deque<std::pair<std::string, std::string>> queued_;
};

}  // namespace

bool open_display() {
    g_log_set_writer_func(quiet_log, nullptr, nullptr);
    return gtk_init_check(nullptr, nullptr);
}

Result<void> run_window_shell(const bridge::CommandTable& commands) {
    platform::ignore_broken_pipe();
    PageAssets assets = page_assets();
    auto page = decompress_page(assets);
    if (!page) return std::move(page).take_error();
    WindowShell shell(commands, std::move(*page), std::move(assets));
    return shell.run();
}

}  // namespace tw::shell
