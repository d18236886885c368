// The command table and the one dispatch function that every shell calls
// with a command name, its JSON arguments and a way to answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "bridge/executor.hpp"
#include "bridge/state.hpp"

namespace tw::bridge {

class Args;

// A command's body: binds its arguments, runs, and answers JSON text (the
// text "null" for no value) or an error text.
using CommandBody = std::function<Result<std::string>(Args& args, const AppContext& app)>;

enum class Runs { inline_, task };

// Runs when a call of the command arrives, in the order calls arrive and
// before the call waits for a worker or a thread, on the call's own copy
// of the context: it notes what the body must know of the calls before it.
using ArrivalStep = std::function<void(AppContext& call)>;

struct Command {
    std::string name;
    Runs runs = Runs::inline_;
    CommandBody body;
    ArrivalStep on_arrival = {};  // may be empty
};

using CommandTable = std::vector<Command>;

// Receives the answer: the JSON text of the value, or the rejection text.
using Answer = std::function<void(Result<std::string>)>;

std::string not_found_text(std::string_view command);

class Dispatcher {
public:
    Dispatcher(const CommandTable& table, AppContext app, size_t task_threads = 4);

    // False (and no answer) when the name is not a command: the shell then
    // rejects the call with not_found_text. Inline commands answer before
    // this returns; task commands answer later from a worker thread.
    bool dispatch(std::string_view name, std::string args_json, Answer answer);
    // The same with `app` as the command's managed states and events (a
    // page's own) instead of the dispatcher's.
    bool dispatch(std::string_view name, std::string args_json, Answer answer, AppContext app);

    // Runs the command to its end on the calling thread, whatever its kind,
    // with `app` as its managed states and events: for shells that give
    // every call a thread of its own and every page states of its own.
    // False (and no answer) when the name is not a command.
    // The caller runs `arrive` first, as the call arrives.
    bool run_here(std::string_view name, std::string args_json, const Answer& answer, const AppContext& app);
    void arrive(std::string_view name, AppContext& call) const;

    const AppContext& app() const { return app_; }

private:
    std::unordered_map<std::string, Command> commands_;
    AppContext app_;
    Executor executor_;
};

}  // namespace tw::bridge
