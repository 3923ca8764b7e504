// Placeholder bodies until the sign-in flow lands.
#include "commands.h"

namespace velmora {
// Neither parameter is named because nothing is read from them: every call takes the failure
// branch of Expected, so callers must handle the error text.
velmora_shell::Expected<velmora_shell::JsonText> start_login_flow(velmora_shell::AppHandle&,
                                                                  const std::string&) {
  return velmora_shell::Expected<velmora_shell::JsonText>::failure("Sign-in is not available");
}
CommandError open_login_url(velmora_shell::AppHandle&, const std::string&) {
  return std::string("Sign-in is not available");
}
}  // namespace velmora
