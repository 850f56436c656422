// The single-instance plugin ("single-instance"). Its setup step runs while
// the app is built, before any window: the first copy becomes the running one
// and from then on receives later launches; a later launch hands its
// arguments and working directory to the running copy and ends the process
// with status 0. The callback runs on the main thread of the running copy.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugin.hpp"

namespace plugins {

using SecondInstanceCallback = std::function<void(shell::AppHandle&, std::vector<std::string> argv, std::string cwd)>;

shell::Plugin single_instance_plugin(SecondInstanceCallback on_second_instance);

// Once the main loop has ended: stops taking launches and frees the lock, so a
// launch while the app is still shutting down starts a copy of its own instead
// of being handed to one that will never show it.
void release_single_instance(const shell::AppHandle& app);

}  // namespace plugins
