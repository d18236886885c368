/*
 * Looks commands up by name and runs their bodies. dispatch first runs the command's arrival step
 * on the caller's thread. It then either runs the body at once or posts it to the executor with
 * the task's own copies of the context, arguments and answer. run_here and arrive split those two
 * steps for shells that give each call a thread. Every body runs through run_guarded, so an
 * exception that escapes becomes an error result.
 */
#include "bridge/dispatcher.hpp"

#include <exception>
#include <memory>

#include "bridge/args.hpp"

namespace tw::bridge {
namespace {

// Runs a body; an exception that escapes it becomes the command's error.
Result<std::string> run_guarded(const Command& c, std::string& args_json, const AppContext& app) {
    try {
        // Args is built inside the try, so an exception from its constructor is caught too; it
        // borrows args_json, which outlives the body here.
        Args args(c.name, args_json);
        return c.body(args, app);
    } catch (const std::exception& e) {
        return fail("command " + c.name + " failed: " + e.what());
    } catch (...) {
        return fail("command " + c.name + " failed");
    }
}

}  // namespace

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

Dispatcher::Dispatcher(const CommandTable& table, AppContext app, size_t task_threads)
    : app_(std::move(app)), executor_(task_threads) {
    // emplace keeps the first command of a name; a later entry of the same name is ignored.
    for (const Command& c : table) commands_.emplace(c.name, c);
}

bool Dispatcher::dispatch(std::string_view name, std::string args_json, Answer answer) {
    return dispatch(name, std::move(args_json), std::move(answer), app_);
}

bool Dispatcher::dispatch(std::string_view name, std::string args_json, Answer answer, AppContext app) {
    const auto it = commands_.find(std::string(name));
    if (it == commands_.end()) return false;
    const Command& command = it->second;
    // The arrival step runs before posting, so steps run in the order calls arrive even when task
    // bodies start in another order.
    if (command.on_arrival) command.on_arrival(app);
    if (command.runs == Runs::inline_) {
        answer(run_guarded(command, args_json, app));
        return true;
    }
    // The task holds a reference into commands_, which nothing changes after construction;
    // executor_ is declared after it, so its threads are joined before commands_ is destroyed.
    executor_.post([&command, app = std::move(app), json = std::move(args_json),
                    answer = std::move(answer)]() mutable { answer(run_guarded(command, json, app)); });
    return true;
}

bool Dispatcher::run_here(std::string_view name, std::string args_json, const Answer& answer,
                          const AppContext& app) {
    const auto it = commands_.find(std::string(name));
    if (it == commands_.end()) return false;
    answer(run_guarded(it->second, args_json, app));
    return true;
}

void Dispatcher::arrive(std::string_view name, AppContext& call) const {
    const auto it = commands_.find(std::string(name));
    if (it != commands_.end() && it->second.on_arrival) it->second.on_arrival(call);
}

}  // namespace tw::bridge
