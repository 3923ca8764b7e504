#include "commands/window_commands.h"

#include "placement/placement.h"

namespace velmora {

namespace {

using velmora_shell::CommandCall;
using velmora_shell::CommandReply;

constexpr CommandEntry kCommands[] = {
    {"hide_window",
     [](CommandCall& call, const CommandArguments& args) -> CommandReply {
       hide_window(call.app, args.text("label"));
       return null_reply();
     }},
    {"minimize_window",
     [](CommandCall& call, const CommandArguments& args) -> CommandReply {
       minimize_window(call.app, args.text("label"));
       return null_reply();
     }},
    {"resize_popup",
     [](CommandCall& call, const CommandArguments& args) -> CommandReply {
       double w = args.f64("width"), h = args.f64("height");
       resize_popup(call.app, call.window_label, w, h);
       return null_reply();
     }},
    {"show_translation_panel",
     [](CommandCall& call, const CommandArguments& args) -> CommandReply {
       const auto [x, y, w, h] = args.rectangle();
       show_translation_panel(call.app, x, y, w, h);
       return null_reply();
     }},
};

}  // namespace

std::span<const CommandEntry> window_commands() {
  return kCommands;
}

}  // namespace velmora
