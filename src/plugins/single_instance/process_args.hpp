// The arguments the process was started with, program path first, read from
// /proc/self/cmdline so plugins see them without the shell handing them over.
#pragma once
#include <string>
#include <vector>

namespace plugins {

std::vector<std::string> process_arguments();

// The working directory, or "" when it cannot be read.
std::string current_directory();

}  // namespace plugins
