#include "shell/browser/browser_shell.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "base/utf8.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/desktop.hpp"
#include "platform/system.hpp"
#include "shell/browser/event_hub.hpp"
#include "shell/host.hpp"
#include "shell/page.hpp"

namespace tw::shell {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLaunchTokenLife = std::chrono::minutes(2);
constexpr const char* kSecretHeader = "X-Tarnwell-Secret";
constexpr const char* kLaunchHeader = "X-Tarnwell-Launch";
// JSON answers are sent as they are: the HTTP library compresses only the
// bare "application/json" type, and a result of hundreds of megabytes must
// not be compressed on the way to a page on the same machine.
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

bool same_secret(const std::string& given, const std::string& expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

void refuse(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, kTextType);
}

// A command's rejection: a status of its own within 2xx, so that the page
// tells it from a value while the browser does not report every expected
// failure (a missing path, say) as a failed request.
constexpr int kRejected = 299;

void reject(httplib::Response& res, const std::string& text) {
    res.status = kRejected;
    res.set_header("Cache-Control", "no-store");
    res.set_content(text, kTextType);
}

// The parent folder of an absolute path, or empty for "/".
std::string parent_of(const std::string& path) {
    if (path == "/") return {};
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string folder_listing_json(const std::string& path, std::vector<platform::FolderEntry> folders) {
    // Visible folders first, then hidden ones; by name regardless of ASCII
    // letter case, then byte for byte.
    const auto folded = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return s;
    };
    std::sort(folders.begin(), folders.end(), [&](const auto& a, const auto& b) {
        return std::make_tuple(a.hidden, folded(a.name), a.name) < std::make_tuple(b.hidden, folded(b.name), b.name);
    });
    std::string out;
    json::Writer w(out, json::Style::compact);
    w.begin_object();
    w.key("path");
    w.string(path);
    w.key("parent");
    const std::string parent = parent_of(path);
    if (parent.empty())
        w.null();
    else
        w.string(parent);
    w.key("folders");
    w.begin_array();
    for (const auto& f : folders) {
        w.begin_object();
        w.key("name");
        w.string(lossy_utf8(f.name));
        w.key("hidden");
        w.boolean(f.hidden);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

class BrowserShell {
public:
    BrowserShell(Host& host, std::string page, const PageAssets& assets, const EmbeddedScript& bridge_script,
                 std::string secret, std::string launch_token)
        : host_(host),
          page_(std::move(page)),
          assets_(assets),
          bridge_script_(bridge_script),
          secret_(std::move(secret)),
          launch_token_(std::move(launch_token)),
          launch_expiry_(Clock::now() + kLaunchTokenLife) {
        // The event streams are the pages; each waits for its stream before
        // its first call, so the hub is ready from the start.
        page_id_ = host_.attach_page([this](std::string_view event, std::string_view payload) {
            hub_.publish(event, payload);
        });
        host_.page_ready(page_id_);
    }

    Result<uint16_t> bind(uint16_t port) {
        server_.new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(32).release(); };
        server_.set_payload_max_length(kMaxRequestBody);
        server_.set_read_timeout(30, 0);
        // Idle connections are let go soon, so that stopping does not wait.
        server_.set_keep_alive_timeout(1);
        // No SO_REUSEPORT: another process must not be able to share the port.
        server_.set_socket_options([](int sock) { platform::allow_address_reuse(sock); });
        int bound = port;
        if (port == 0)
            bound = server_.bind_to_any_port("127.0.0.1");
        else if (!server_.bind_to_port("127.0.0.1", port))
            bound = -1;
        if (bound <= 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
        port_ = static_cast<uint16_t>(bound);
        const std::string p = std::to_string(port_);
        hosts_ = {"127.0.0.1:" + p, "localhost:" + p};
        origins_ = {"http://127.0.0.1:" + p, "http://localhost:" + p};
        routes();
        return port_;
    }

    std::string address(const std::string& fragment) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/#" + fragment;
    }
    const std::string& launch_token() const { return launch_token_; }
    const std::string& secret() const { return secret_; }

    void serve() { server_.listen_after_bind(); }

    void stop() {
        // Scans stop and the commands end; event streams end; then the server.
        host_.stop();
        hub_.close();
        server_.stop();
    }

private:
    // Host, Origin, secret and size, before anything is read or run.
    httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) {
        using httplib::Server;
        const std::string host = req.get_header_value("Host");
        if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
            refuse(res, 421, "request refused: unknown host");
            return Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin") &&
            std::find(origins_.begin(), origins_.end(), req.get_header_value("Origin")) == origins_.end()) {
            refuse(res, 403, "request refused: foreign origin");
            return Server::HandlerResponse::Handled;
        }
        const std::string length = req.get_header_value("Content-Length");
        if (!length.empty() && (length.size() > 18 || std::stoull(length) > kMaxRequestBody)) {
            res.set_header("Connection", "close");
            refuse(res, 413, "request refused: the body is larger than the limit of " +
                                 std::to_string(kMaxRequestBody >> 20) + " MiB");
            return Server::HandlerResponse::Handled;
        }
        const bool guarded = req.path.rfind("/ipc/", 0) == 0 || req.path == "/events" || req.path == "/fs/list";
        if (guarded && !same_secret(req.get_header_value(kSecretHeader), secret_)) {
            refuse(res, 403, "request refused: missing or wrong secret");
            return Server::HandlerResponse::Handled;
        }
        return Server::HandlerResponse::Unhandled;
    }

    void routes() {
        server_.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) { return check(req, res); });
        server_.Get("/", [this](const httplib::Request&, httplib::Response& res) { serve_page(res); });
        server_.Get("/favicon.ico", [this](const httplib::Request&, httplib::Response& res) {
            if (const EmbeddedScript* icon = find_script(assets_, "icon")) {
                res.set_header("Cache-Control", "max-age=86400");
                res.set_content(std::string(icon->text), "image/png");
            }
        });
        server_.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& read) { serve_command(req, res, read); });
        server_.Get("/events", [this](const httplib::Request&, httplib::Response& res) { serve_events(res); });
        server_.Get("/fs/list", [](const httplib::Request& req, httplib::Response& res) { serve_listing(req, res); });
        server_.Post("/session", [this](const httplib::Request& req, httplib::Response& res) { serve_session(req, res); });
    }

    void serve_page(httplib::Response& res) {
        auto nonce_bytes = platform::random_bytes(16);
        if (!nonce_bytes) return refuse(res, 500, nonce_bytes.error());
        const std::string nonce = base64(*nonce_bytes);
        const std::string self = "http://127.0.0.1:" + std::to_string(port_);
        res.set_header("Content-Security-Policy", content_security_policy(self, assets_.page_script_hash,
                                                                           bridge_script_.sha256, nonce));
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        // The page is compressed for each response (Brotli when the browser
        // takes it), since its nonce differs every time.
        res.set_content(page_for_response(page_, nonce, bridge_script_.text), "text/html; charset=utf-8");
    }

    void serve_command(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        const std::string name = req.matches[1];
        std::string body;
        if (const std::string length = req.get_header_value("Content-Length"); !length.empty())
            body.reserve(std::stoull(length) + 64);
        read([&](const char* data, size_t size) {
            body.append(data, size);
            return true;
        });
        if (body.empty()) body = "{}";
        std::promise<Result<std::string>> answer;
        auto future = answer.get_future();
        host_.call(name, std::move(body), [&answer](Result<std::string> r) { answer.set_value(std::move(r)); });
        Result<std::string> r = future.get();
        if (!r) return reject(res, r.error());
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(*r), kJsonType);
    }

    void serve_events(httplib::Response& res) {
        auto stream = hub_.subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream](size_t, httplib::DataSink& sink) {
                const std::string frame = hub_.next(stream, std::chrono::seconds(15));
                if (frame.empty()) return false;
                return sink.write(frame.data(), frame.size());
            },
            [this, stream](bool) { hub_.unsubscribe(stream); });
    }

    static void serve_listing(const httplib::Request& req, httplib::Response& res) {
        std::string path = req.get_param_value("path");
        if (path.empty()) path = platform::home_dir();
        if (path.empty() || path[0] != '/') return refuse(res, 400, "路径必须是绝对路径: " + path);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        auto folders = platform::list_folders(path);
        if (!folders) return refuse(res, 404, path + ": " + folders.error());
        res.set_header("Cache-Control", "no-store");
        res.set_content(folder_listing_json(path, std::move(*folders)), kJsonType);
    }

    void serve_session(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(launch_mutex_);
        const bool valid = !launch_used_ && Clock::now() < launch_expiry_ &&
                           same_secret(req.get_header_value(kLaunchHeader), launch_token_);
        if (!valid) return refuse(res, 403, "request refused: the launch token is invalid or was used");
        launch_used_ = true;
        res.set_header("Cache-Control", "no-store");
        res.set_content(secret_, kTextType);
    }

    Host& host_;
    Host::PageId page_id_ = 0;
    std::string page_;
    const PageAssets& assets_;
    const EmbeddedScript& bridge_script_;
    std::string secret_;
    std::string launch_token_;
    Clock::time_point launch_expiry_;
    std::mutex launch_mutex_;
    bool launch_used_ = false;
    EventHub hub_;
    httplib::Server server_;
    uint16_t port_ = 0;
    std::vector<std::string> hosts_;
    std::vector<std::string> origins_;
};

}  // namespace

Result<void> run_browser_shell(Host& host, const BrowserShellOptions& options) {
    // Before any thread exists, so that only the waiting thread takes them.
    platform::block_stop_signals();
    platform::ignore_broken_pipe();

    const PageAssets assets = page_assets();
    auto page = decompress_page(assets);
    if (!page) return std::move(page).take_error();
    const EmbeddedScript* bridge_script = find_script(assets, "browser_bridge");
    if (!bridge_script) return fail("the browser bridge script is missing from the build");
    auto secret = platform::random_bytes(32);
    auto launch = platform::random_bytes(32);
    if (!secret) return std::move(secret).take_error();
    if (!launch) return std::move(launch).take_error();

    BrowserShell shell(host, std::move(*page), assets, *bridge_script, hex(*secret), hex(*launch));
    auto port = shell.bind(options.port);
    if (!port) return std::move(port).take_error();

    platform::OutputFile out = platform::standard_output();
    if (auto w = out.write_all(shell.address("token=" + shell.secret()) + "\n"); !w) return w;
    if (options.open_browser) {
        // The browser gets a one-time launch token rather than the secret,
        // since command lines are visible to every user of the machine.
        (void)platform::open_with_default_handler(shell.address("launch=" + shell.launch_token()));
    }

    std::thread server([&] { shell.serve(); });
    platform::wait_for_stop_signal();
    shell.stop();
    server.join();
    return {};
}

}  // namespace tw::shell
