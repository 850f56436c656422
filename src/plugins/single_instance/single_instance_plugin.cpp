#include "plugins/single_instance/single_instance_plugin.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "plugins/single_instance/instance_lock.hpp"
#include "plugins/single_instance/process_args.hpp"
#include "shell/runtime.hpp"

namespace plugins {
namespace {

// Kept in the state registry so the lock and the listener live as long as the app.
struct RunningInstance {
  std::unique_ptr<single_instance::PrimaryInstance> primary;
};

}  // namespace

shell::Plugin single_instance_plugin(SecondInstanceCallback on_second_instance) {
  shell::Plugin plugin;
  plugin.name = "single-instance";
  plugin.setup = [callback = std::move(on_second_instance)](shell::AppHandle& app) -> std::expected<void, std::string> {
    using namespace single_instance;
    Launch self{process_arguments(), current_directory()};
    auto on_launch = [app, callback](Launch launch) {
      shell::post_to_main([app, callback, launch = std::move(launch)]() mutable {
        if (callback) callback(app, std::move(launch.argv), std::move(launch.cwd));
      });
    };
    auto claim = claim_instance(instance_dir(app.path().identifier()), self, std::move(on_launch));
    if (!claim) {
      // Without the lock folder this launch cannot know about others; it runs on its own.
      std::fprintf(stderr, "single instance check unavailable: %s\n", claim.error().c_str());
      return {};
    }
    switch (claim->outcome) {
      case Outcome::HandedOver:
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
      case Outcome::Primary:
        app.manage(std::make_shared<RunningInstance>(RunningInstance{std::move(claim->primary)}));
        return {};
      case Outcome::FurtherCopy:
        return {};
    }
    return {};
  };
  return plugin;
}

void release_single_instance(const shell::AppHandle& app) {
  if (auto running = app.try_state<RunningInstance>()) running->primary.reset();
}

}  // namespace plugins
