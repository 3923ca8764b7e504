// The page that the browser shows once its sign-in callback has been answered, and the whole
// HTTP response that carries it.
#pragma once

#include <string>

namespace velmora {

// "Login complete" or "Login could not be completed", with what the user does next.
std::string login_page_body(bool success);
std::string login_page_response(bool success);

}  // namespace velmora
