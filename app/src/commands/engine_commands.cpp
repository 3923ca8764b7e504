#include "commands/engine_commands.h"

#include "engine/engine_loading.h"

namespace velmora {

namespace {

using velmora_shell::CommandCall;
using velmora_shell::CommandReply;

constexpr CommandEntry kCommands[] = {
    {"change_ocr_model",
     [](CommandCall& call, const CommandArguments& args) -> CommandReply {
       return reply_of(change_ocr_model(call.app, args.text("modelType")));
     }},
};

}  // namespace

std::span<const CommandEntry> engine_commands() {
  return kCommands;
}

}  // namespace velmora
