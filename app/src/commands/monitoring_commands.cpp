#include "commands/monitoring_commands.h"

#include "monitoring/monitoring.h"

namespace velmora {

namespace {

using velmora_shell::CommandCall;
using velmora_shell::CommandReply;

constexpr CommandEntry kCommands[] = {
    {"on_monitor_region_selected",
     [](CommandCall& call, const CommandArguments& args) -> CommandReply {
       const auto [x, y, w, h] = args.rectangle();
       on_monitor_region_selected(call.app, x, y, w, h);
       return null_reply();
     }},
    {"start_monitoring",
     [](CommandCall& call, const CommandArguments& args) -> CommandReply {
       const auto [x, y, w, h] = args.rectangle();
       uint64_t interval = args.u64("intervalMs");
       start_monitoring(call.app, x, y, w, h, interval);
       return null_reply();
     }},
    {"stop_monitoring",
     [](CommandCall& call, const CommandArguments&) -> CommandReply {
       stop_monitoring(call.app);
       return null_reply();
     }},
};

}  // namespace

std::span<const CommandEntry> monitoring_commands() {
  return kCommands;
}

}  // namespace velmora
