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
       int32_t x = args.i32("x"), y = args.i32("y"), w = args.i32("width"), h = args.i32("height");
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
