#pragma once

#include <webkit2/webkit2.h>

namespace velmora_desktop {

class App;

// The application and asset schemes' request handling.
void serve_app_request(App& app, WebKitURISchemeRequest* request);
void serve_asset_request(App& app, WebKitURISchemeRequest* request);

}  // namespace velmora_desktop
