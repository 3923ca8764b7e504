#include "commands/selection_commands.h"

#include "capture/capture_workers.h"
#include "selection/selection_task.h"

namespace velmora {

namespace {

using velmora_shell::CommandCall;
using velmora_shell::CommandReply;

constexpr CommandEntry kCommands[] = {
    {"on_snipped",
     [](CommandCall& call, const CommandArguments& args) -> CommandReply {
       const auto [x, y, w, h] = args.rectangle();
       on_snipped(call.app, x, y, w, h);
       return null_reply();
     }},
    {"show_snipper",
     [](CommandCall& call, const CommandArguments& args) -> CommandReply {
       show_snipper(call.app, args.text("mode"));
       return null_reply();
     }},
};

}  // namespace

std::span<const CommandEntry> selection_commands() {
  return kCommands;
}

}  // namespace velmora
