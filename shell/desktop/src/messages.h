// The shell's side of the page bridge (messages.cpp).
#pragma once

#include <webkit2/webkit2.h>

namespace velmora_desktop {

class Window;

// Answers one bridge message of the window's page through the handler of its operation.
void answer_bridge_call(Window& window, JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace velmora_desktop
