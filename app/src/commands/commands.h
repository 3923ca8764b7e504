// Header only by design: the answer of a command body that answers nothing or an error. The
// bodies themselves are declared by their jobs' headers; the dispatcher calls them.
#pragma once

#include <optional>
#include <string>

namespace velmora {

// A body's answer: nothing (JSON null), or an error text that rejects the page's call.
using CommandError = std::optional<std::string>;

}  // namespace velmora
