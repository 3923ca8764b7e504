// The page that the browser shows once its sign-in callback has been answered, and the whole
// HTTP response that carries it.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The page, with the fields {title}, {mark}, {colour} and {message} to fill in.
std::string_view login_page_template();

// "Login complete" or "Login could not be completed", with what the user does next.
std::string login_page_body(bool success);
std::string login_page_response(bool success);

}  // namespace velmora
