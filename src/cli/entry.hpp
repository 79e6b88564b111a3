#pragma once
namespace vorn::cli {
// Parses argv, dispatches, writes output; returns the exit status.
int main_entry(int argc, char** argv);
}
