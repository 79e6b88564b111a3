#pragma once
// The command line's entry, called by main(): parse argv against the grammar, run the
// handler registered for the command, write its report and errors, return the exit status.
#include <string>

#include "cli/cli.hpp"

namespace vorn::cli {
// Parses argv, dispatches, writes output; returns the exit status.
int main_entry(int argc, char** argv);
// The command words joined by one space ("workflow section set"): the handler key.
std::string command_path(const Args& args);
}  // namespace vorn::cli
