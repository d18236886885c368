// Starting programs: with an argument vector, never through a shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tw::platform {

// Programs are started with an argument vector, never through a shell.
// Their standard output and error go to the null device.

// The program's path when `name` is found on PATH.
std::optional<std::string> find_program(std::string_view name);
// Starts argv[0] (looked up on PATH) without waiting for it; the child is
// reaped in the background, so it never lingers as a zombie.
Result<void> launch(const std::vector<std::string>& argv);
// Whether a process with this id runs (or may run: one of another user).
bool process_running(int64_t pid);
// Starts argv[0], writes all of `input` to its standard input, closes it
// and waits for the exit. Answers the exit status (-1 after a signal).
// When the input cannot be written the child is left to finish on its own.
Result<int> run_with_input(const std::vector<std::string>& argv, std::string_view input);

// The program's command-line arguments as UTF-8, the program path first;
// fails (naming the argument) when one is not valid text.
Result<std::vector<std::string>> program_arguments(int argc, char** argv);

// Puts the calling thread (and the threads it starts) behind the program's
// others for the processor: commands give way to the event loop and to the
// thread that ends the program.
void run_this_thread_behind();

}  // namespace tw::platform
