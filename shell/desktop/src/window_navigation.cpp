// Where a window's web view may go: navigations within the application's pages only, new
// windows never (web addresses go to the system's handler), and a page whose web process ended
// is loaded again.
#include "app.h"
#include "opener.h"
#include "rules.h"
#include "window.h"

namespace velmora_desktop {

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = uri_text != nullptr ? uri_text : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No view ever opens another: web addresses go to the system's handler.
    webkit_policy_decision_ignore(decision);
    w->open_elsewhere(uri);
    return TRUE;
  }
  if (navigation_allowed(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  w->app_.log("Refused navigation of window " + w->settings_.label + " to " + uri);
  return TRUE;
}

void Window::open_elsewhere(const std::string& uri) {
  if (new_window_goes_to_opener(uri)) {
    velmora_shell::Status opened = open_with_system(uri);
    if (!opened)
      app_.log("Failed to open " + uri + " for window " + settings_.label + ": " + opened.error());
  } else {
    app_.log("Refused to open a new window for " + uri + " from window " + settings_.label);
  }
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  // window.open: no view is ever made; web addresses go to the system's handler.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  static_cast<Window*>(self)->open_elsewhere(uri != nullptr ? uri : "");
  return nullptr;
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<Window*>(self);
  // A new document has a new bridge: scripts wait for its "ready".
  if (event == WEBKIT_LOAD_STARTED) w->page_ready_ = false;
}

void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->page_ready_ = false;
  w->app_.log("The web process of window " + w->settings_.label +
              (reason == WEBKIT_WEB_PROCESS_CRASHED ? " crashed" : " ended") +
              "; reloading its page");
  webkit_web_view_reload(w->view_);
}

}  // namespace velmora_desktop
