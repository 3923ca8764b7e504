#include "commands/signin_commands.h"

#include "recognition/payloads.h"
#include "signin/login_flow.h"

namespace velmora {

namespace {

using velmora_shell::CommandCall;
using velmora_shell::CommandReply;

constexpr CommandEntry kCommands[] = {
    {"get_api_url",
     [](CommandCall&, const CommandArguments&) -> CommandReply {
       return velmora_shell::JsonText{json_string(get_api_url())};
     }},
    {"start_login_flow",
     [](CommandCall& call, const CommandArguments& args) -> CommandReply {
       return start_login_flow(call.app, args.text("loginUrl"));
     }},
    {"open_login_url",
     [](CommandCall& call, const CommandArguments& args) -> CommandReply {
       return reply_of(open_login_url(call.app, args.text("url")));
     }},
};

}  // namespace

std::span<const CommandEntry> signin_commands() {
  return kCommands;
}

std::string get_api_url() {
  return VELMORA_API_URL;
}

}  // namespace velmora
