// The shell host: events wait for a page's bridge, every call is answered
// once, and stopping ends running commands and answers those it drops.
#include "shell/host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace tw::shell {
namespace {

// Collects a page's events as "name payload" strings. The mutex is needed because task commands
// emit from their own threads while the test reads.
struct Received {
    std::mutex mutex;
    std::vector<std::string> events;
    EventDelivery sink() {
        return [this](std::string_view event, std::string_view payload) {
            std::lock_guard lock(mutex);
            events.push_back(std::string(event) + " " + std::string(payload));
        };
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return events.size();
    }
    // Returns what has arrived and clears it, so each check sees only the events since the
    // previous take.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

// Turns the host's answer callback into a future. The promise is shared so that it stays alive for
// the callback, which may run on another thread after this returns. Page 0 is passed when the test
// names no page.
std::future<Result<std::string>> call(Host& host, const std::string& name, Host::PageId page = 0) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    host.call(
        name, "{}", [promise](Result<std::string> r) { promise->set_value(std::move(r)); }, page);
    return future;
}

// A command that says it began (with an event) and runs until its stop
// flag is raised, and one that raises the flag.
bridge::CommandTable waiting_commands() {
    bridge::CommandTable table;
    // Runs as a task, so it leaves the caller free. Emitting "began" lets a test know the call has
    // started before it stops it.
    table.push_back({"wait_for_stop", bridge::Runs::task,
                     [](bridge::Args&, const bridge::AppContext& app) -> Result<std::string> {
                         app.emit("began", "{}");
                         while (!stop_requested(app.cancel))
                             std::this_thread::sleep_for(std::chrono::milliseconds(5));
                         return std::string("\"stopped\"");
                     }});
    table.push_back({"stop", bridge::Runs::inline_,
                     [](bridge::Args&, const bridge::AppContext& app) -> Result<std::string> {
                         // Inline, so it answers at once even while tasks are waiting. The flag it
                         // raises is the one the page's waiting calls poll, as the page test below
                         // shows.
                         app.cancel->store(true);
                         return std::string("null");
                     }});
    return table;
}

TEST(Host, EventsWaitUntilThePageIsReady) {
    Host host({});
    Received first, second;
    // Events emitted before page_ready are held for the page and then delivered in their order
    // once it is ready.
    const Host::PageId a = host.attach_page(first.sink());
    host.emit("e", "1");
    host.emit("e", "2");
    EXPECT_TRUE(first.take().empty());
    host.page_ready(a);
    EXPECT_EQ(first.take(), (std::vector<std::string>{"e 1", "e 2"}));

    const Host::PageId b = host.attach_page(second.sink());
    host.page_ready(b);
    // A drop reaches every ready page as one file-drop event. The byte that is not valid UTF-8
    // comes out as the replacement character in the JSON.
    host.emit_dropped({"/a", "/b\xff"});
    EXPECT_EQ(first.take(), std::vector<std::string>{R"(file-drop {"paths":["/a","/b�"]})"});
    EXPECT_EQ(second.take().size(), 1u);

    // A reload makes events wait again; a closed page gets none.
    host.page_loading(a);
    host.detach_page(b);
    host.emit("e", "3");
    EXPECT_TRUE(first.take().empty());
    host.page_ready(a);
    EXPECT_EQ(first.take(), std::vector<std::string>{"e 3"});
    EXPECT_TRUE(second.take().empty());
}

TEST(Host, StoppingEndsRunningCommandsAndAnswersDroppedOnes) {
    std::promise<void> started;
    bridge::CommandTable table;
    table.push_back({"wait_for_stop", bridge::Runs::task,
                     [&](bridge::Args&, const bridge::AppContext& app) -> Result<std::string> {
                         started.set_value();
                         while (!stop_requested(app.cancel))
                             std::this_thread::sleep_for(std::chrono::milliseconds(5));
                         return std::string("\"stopped\"");
                     }});
    table.push_back(
        {"quick", bridge::Runs::inline_,
         [](bridge::Args&, const bridge::AppContext&) -> Result<std::string> { return std::string("1"); }});
    // One task thread, so a second task call has to queue behind the first.
    Host host(table, {.task_threads = 1});
    EXPECT_EQ(*call(host, "quick").get(), "1");
    // Command names match exactly: the capitalised name is not found.
    EXPECT_EQ(call(host, "Quick").get().error(), "Command Quick not found");

    auto running = call(host, "wait_for_stop");
    // Waiting for the first task to begin makes sure the second one is queued, not running, when
    // stop comes.
    started.get_future().wait();
    auto queued = call(host, "wait_for_stop");  // behind the running one on the only thread
    // Stop raises the running call's flag, and that call finishes with its own answer. The queued
    // call never runs and gets the stopping error, as does any call made afterwards.
    host.stop();
    EXPECT_EQ(*running.get(), "\"stopped\"");
    EXPECT_EQ(queued.get().error(), "Tarnwell is stopping");
    EXPECT_EQ(call(host, "quick").get().error(), "Tarnwell is stopping");
}

TEST(Host, PagesOfTheirOwnRunCallsAtOnceEachWithItsOwnStopAndEvents) {
    // With thread_per_call, each task call gets a thread of its own, so all twelve waiting calls
    // run at once.
    Host host(waiting_commands(), {.thread_per_call = true});
    Received a_events, b_events;
    const Host::PageId a = host.attach_page(a_events.sink()), b = host.attach_page(b_events.sink());
    host.page_ready(a);
    host.page_ready(b);
    // More calls at once than a task pool has threads: none waits.
    std::vector<std::future<Result<std::string>>> in_a, in_b;
    for (int i = 0; i < 6; ++i) {
        in_a.push_back(call(host, "wait_for_stop", a));
        in_b.push_back(call(host, "wait_for_stop", b));
    }
    // Polls for up to about five seconds until all twelve began events are in, since the threads
    // start in no fixed order.
    for (int i = 0; i < 500 && (a_events.size() < 6 || b_events.size() < 6); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(a_events.take(), std::vector<std::string>(6, "began {}"));
    EXPECT_EQ(b_events.take(), std::vector<std::string>(6, "began {}"));

    // A stop sent through page a reaches only page a's calls; page b's calls are still running 50
    // ms later.
    EXPECT_EQ(*call(host, "stop", a).get(), "null");
    for (auto& f : in_a) EXPECT_EQ(*f.get(), "\"stopped\"");
    for (auto& f : in_b) EXPECT_EQ(f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // A page that goes stops its own calls.
    host.detach_page(b);
    for (auto& f : in_b) EXPECT_EQ(*f.get(), "\"stopped\"");
}

TEST(Host, ACallGetsItsPagesClipboardAndEventsWhicheverWayCallsRun) {
    bridge::CommandTable table;
    table.push_back(
        {"copy", bridge::Runs::task, [](bridge::Args&, const bridge::AppContext& app) -> Result<std::string> {
             app.emit("copied", "{}");
             if (!app.clipboard) return std::string("\"system\"");
             if (auto r = app.clipboard("text"); !r) return fail(r.error());
             return std::string("\"own\"");
         }});
    for (const HostOptions& options :
         {HostOptions{.task_threads = 1}, HostOptions{.thread_per_call = true}}) {
        Host host(table, options);
        std::mutex mutex;
        std::vector<std::string> copied;
        Received window_events, tab_events;
        const Host::PageId window =
            host.attach_page(window_events.sink(), [&](std::string_view text) -> Result<void> {
                std::lock_guard lock(mutex);
                copied.emplace_back(text);
                return {};
            });
        const Host::PageId tab = host.attach_page(tab_events.sink());
        host.page_ready(window);
        host.page_ready(tab);
        EXPECT_EQ(*call(host, "copy", window).get(), "\"own\"");
        EXPECT_EQ(*call(host, "copy", tab).get(), "\"system\"");
        // Only the window's call reached a page's clipboard writer.
        EXPECT_EQ(copied, std::vector<std::string>{"text"});
        EXPECT_EQ(window_events.take(), std::vector<std::string>{"copied {}"});
        EXPECT_EQ(tab_events.take(), std::vector<std::string>{"copied {}"});
    }
}

TEST(Host, ACallsArrivalStepRunsWhenTheCallArrivesWhicheverWayCallsRun) {
    // A Stop that comes after a scan's call is seen as later, however late
    // the scan's thread starts.
    bridge::CommandTable table;
    table.push_back({"stop", bridge::Runs::inline_,
                     [](bridge::Args&, const bridge::AppContext& app) -> Result<std::string> {
                         // request_stop raises the page's stop count, which the scan reads through
                         // app.stops.
                         bridge::request_stop(app);
                         return std::string("null");
                     }});
    table.push_back({"scan", bridge::Runs::task,
                     [](bridge::Args&, const bridge::AppContext& app) -> Result<std::string> {
                         std::this_thread::sleep_for(std::chrono::milliseconds(100));
                         return "\"" + std::to_string(app.stops_before_call) + " " +
                                std::to_string(app.stops->load()) + "\"";
                     },
                     [](bridge::AppContext& call) { call.stops_before_call = call.stops->load(); }});
    for (const HostOptions& options :
         {HostOptions{.task_threads = 1}, HostOptions{.thread_per_call = true}}) {
        Host host(table, options);
        Received events;
        const Host::PageId page = host.attach_page(events.sink());
        // No page_ready here: calls are answered whether or not the page's bridge is ready.
        EXPECT_EQ(*call(host, "stop", page).get(), "null");
        auto scan = call(host, "scan", page);
        EXPECT_EQ(*call(host, "stop", page).get(), "null");
        // The first Stop makes the count 1, which the scan's arrival step records. The scan then
        // sleeps 100 ms, and meanwhile the second Stop makes the count 2. So the answer is "1 2"
        // in both modes.
        EXPECT_EQ(*scan.get(), "\"1 2\"");
    }
}

TEST(Host, OnlyWebLinksOpenedByTheUserAreFollowed) {
    Host host({});
    // A link is followed only if it is a web link opened by a user gesture. The first case is a
    // web link with no gesture; the others carry a gesture but use other schemes. All four are
    // refused.
    for (auto [url, gesture] : {std::pair{"https://example.org/", false},
                                {"file:///etc/passwd", true},
                                {"javascript:alert(1)", true},
                                {"tarnwell://app/", true}})
        EXPECT_FALSE(host.open_link(url, gesture)) << url;
}

}  // namespace
}  // namespace tw::shell
