// Which window's page may call which command: each page calls a few of the 13 commands, and a
// call from any other window is refused before its arguments are read. The table is made from
// what each page calls, and nothing else.
#pragma once

#include <string_view>

namespace velmora {

// Whether the page of the window labelled `window` may call `command` (one of the 13 names).
bool window_may_call(std::string_view window, std::string_view command);

}  // namespace velmora
