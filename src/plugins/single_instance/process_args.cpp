/*
 * Splits the kernel's NUL-separated record of the command line into strings and asks the C library
 * for the working directory.
 */
#include "plugins/single_instance/process_args.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace plugins {

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    if (end == std::string::npos) {
      args.push_back(all.substr(start));
      break;
    }
    // An empty argument is kept: "a\0\0b\0" gives "a", "" and "b".
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string current_directory() {
  // Given a null buffer, glibc allocates one with malloc, so it is released with free.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

}  // namespace plugins
