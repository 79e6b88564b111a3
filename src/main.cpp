// Program entry: parse the command line, run one command, print, exit.
#include "cli/entry.hpp"

int main(int argc, char** argv) { return vorn::cli::main_entry(argc, argv); }
