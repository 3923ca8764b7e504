// Callbacks that GLib and WebKit call once, with their data owned: the task travels as a
// unique_ptr, handed to GLib with its destroy notify where GLib takes one, and taken back by
// the callback where the call always answers exactly once (an asynchronous call's result).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "g_ref.h"

namespace velmora_desktop {

// Runs `task` once on the main loop, `ms` milliseconds from now.
inline void run_after(guint ms, std::function<void()> task) {
  using Task = std::function<void()>;
  auto owned = std::make_unique<Task>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) { const std::unique_ptr<Task> task(static_cast<Task*>(data)); });
}

// Calls the async function `body` in the view's page and hands its answer to `done`: nothing
// when the call failed (a page without the bridge, say).
inline void call_page(WebKitWebView* view, const char* body,
                      std::function<void(GRef<JSCValue>)> done) {
  using Done = std::function<void(GRef<JSCValue>)>;
  auto owned = std::make_unique<Done>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Done> task(static_cast<Done*>(data));
        g_autoptr(GError) error = nullptr;
        GRef<JSCValue> answer(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error));
        (*task)(std::move(answer));
      },
      owned.release());
}

}  // namespace velmora_desktop
