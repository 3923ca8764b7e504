// The end-to-end tests' hook, built only with VELMORA_TEST_HOOK: a local socket named by
// VELMORA_TEST_HOOK_SOCKET taking one JSON request per line and answering one JSON line:
//   {"op":"eval","window":LABEL,"script":"return document.title"}  -> {"ok":true,"result":...}
//   {"op":"windows"}                                                 -> {"ok":true,"result":[...]}
//       (keep_above and fullscreen as the X server holds them: false while a window is hidden)
//   {"op":"tray","action":"activate"|"context_menu"|"choose","item":"quit"}
//   {"op":"close","window":LABEL}                              (a close request, as a WM sends)
//   {"op":"menus"}     -> {"ok":true,"result":[{"x","y","width","height"}]}  (menus on the screen)
//   {"op":"emit","event":NAME,"payload":JSON}   (an event to every page, as the back end sends it)
// A failure answers {"ok":false,"error":"..."}.
#include "test_hook.h"

#include "app.h"
#include "tray.h"

#ifdef VELMORA_TEST_HOOK

#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include "x11_bits.h"

namespace velmora_desktop {

namespace {

class SocketHook;

// One client connection. The pending line read and each evaluation under way hold it by
// shared_ptr, so the connection stays open until the last of them lets go.
struct Session {
  SocketHook* hook;
  GRef<GSocketConnection> connection;
  GRef<GDataInputStream> input;
};

// Serves the requests from GLib callbacks: on_incoming opens a session, read_next and on_line
// fetch its lines one after another, and handle picks the operation and replies. The static
// callbacks find their way back to the hook through the user data or the session's `hook`.
class SocketHook final : public TestHook {
 public:
  explicit SocketHook(App& app) : app_(app) {}

  // Binds the socket and starts accepting; false, with a log line, when the address cannot be
  // taken. The path is unlinked first because a socket file left by an earlier run would make the
  // bind fail.
  bool listen(const char* path) {
    ::unlink(path);
    service_ = GRef<GSocketService>(g_socket_service_new());
    GRef<GSocketAddress> address(g_unix_socket_address_new(path));
    g_autoptr(GError) error = nullptr;
    gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(),
                                                   G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                                                   nullptr, nullptr, &error);
    if (!added) {
      app_.log(std::string("Test hook: cannot listen on ") + path + ": " + error->message);
      return false;
    }
    // Connected before the service starts, so that no connection is accepted without a handler.
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(&SocketHook::on_incoming), this);
    g_socket_service_start(service_.get());
    return true;
  }

 private:
  // The connection is only lent for the length of the signal, so the session takes a reference of
  // its own; without it the connection would close on return. TRUE stops further handlers.
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer self) {
    auto session = std::make_shared<Session>(Session{
        static_cast<SocketHook*>(self), GRef<GSocketConnection>::take_new_ref(connection), {}});
    session->input = GRef<GDataInputStream>(
        g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))));
    read_next(session);
    return TRUE;
  }

  // Asks for one line without blocking the main loop. GLib passes on a plain pointer only, so a
  // shared_ptr on the heap carries the session until on_line takes it back.
  static void read_next(const std::shared_ptr<Session>& session) {
    g_data_input_stream_read_line_async(
        session->input.get(), G_PRIORITY_DEFAULT, nullptr, &SocketHook::on_line,
        std::make_unique<std::shared_ptr<Session>>(session).release());
  }

  // Owns the holder from its first line, so it is freed on each way out. The next read is queued
  // only after the request was handled, which keeps one read pending per session. An eval replies
  // later, though: when "eval" is followed by "windows", the second reply may come first.
  static void on_line(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Session>> holder(static_cast<std::shared_ptr<Session>*>(data));
    std::shared_ptr<Session> session = *holder;
    gsize length = 0;
    g_autofree char* line =
        g_data_input_stream_read_line_finish(session->input.get(), result, &length, nullptr);
    // End of stream or a read error: with no further read queued, the session goes once no
    // evaluation holds it.
    if (line == nullptr) return;
    // Bad JSON gives a discarded value here instead of an exception, and handle answers it with
    // "not a request".
    auto request = nlohmann::json::parse(line, nullptr, false);
    session->hook->handle(session, request);
    read_next(session);
  }

  // Returns when the whole line is written or the write has failed. The compact dump escapes line
  // breaks inside strings, so the newline added here is the only one and marks the reply's end.
  static void answer(const std::shared_ptr<Session>& session, const nlohmann::json& reply) {
    std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(session->connection.get()));
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  }

  static nlohmann::json failure(std::string text) {
    return {{"ok", false}, {"error", std::move(text)}};
  }

  // Null for a missing label, one that is no string, or one no window bears; callers answer all
  // three with "no such window".
  std::shared_ptr<Window> window_named(const nlohmann::json& request) {
    auto it = request.find("window");
    if (it == request.end() || !it->is_string()) return nullptr;
    for (auto& w : app_.windows()) {
      if (w->label() == it->get<std::string>()) return w;
    }
    return nullptr;
  }

  // The shape is checked first, as the rest reads `op` as a string. Each branch sends one reply:
  // at once, except for an eval that found its window, which on_evaluated answers.
  void handle(const std::shared_ptr<Session>& session, const nlohmann::json& request) {
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
      return answer(session, failure("not a request"));
    }
    const std::string op = request["op"];
    if (op == "windows") return answer(session, {{"ok", true}, {"result", window_states()}});
    if (op == "eval") return evaluate(session, request);
    if (op == "menus") return answer(session, {{"ok", true}, {"result", shown_menus()}});
    if (op == "close") {
      auto window = window_named(request);
      if (!window) return answer(session, failure("no such window"));
      // The reply tells that the close was asked for, not that the window has closed.
      gtk_window_close(window->gtk_window());
      return answer(session, {{"ok", true}});
    }
    if (op == "emit") {
      auto event = request.find("event");
      if (event == request.end() || !event->is_string()) {
        return answer(session, failure("an event needs a name"));
      }
      // A request without a payload sends the event with the JSON text null.
      app_.emit_on_main(event->get<std::string>(),
                        request.value("payload", nlohmann::json()).dump());
      return answer(session, {{"ok", true}});
    }
    if (op == "tray") {
      Tray* tray = app_.tray();
      if (tray == nullptr) return answer(session, failure("no tray icon"));
      // A missing action reads as empty text and so ends in "unknown tray action".
      std::string action = request.value("action", "");
      if (action == "activate") {
        tray->activate();
      } else if (action == "context_menu") {
        tray->context_menu();
      } else if (action == "choose") {
        tray->choose(request.value("item", ""));
      } else {
        return answer(session, failure("unknown tray action"));
      }
      return answer(session, {{"ok", true}});
    }
    answer(session, failure("unknown op " + op));
  }

  // Joins three views of each window: its own snapshot for place and size, GTK for the widget's
  // flags, and the X server for keep_above and fullscreen.
  nlohmann::json window_states() {
    nlohmann::json list = nlohmann::json::array();
    for (auto& w : app_.windows()) {
      WindowSnapshot s = w->snapshot();
      GtkWindow* gw = w->gtk_window();
      GtkWidget* widget = GTK_WIDGET(gw);
      GdkWindow* gdk = gtk_widget_get_window(widget);
      // Null where the screen offers no visual with alpha; rgba_visual is then false whatever the
      // widget uses.
      GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
      // What the window manager was asked for shows on the server, not in the settings.
      const XWindowState server = x_window_state(gdk);
      // May be null, as may the title; both become empty text, since a string cannot be built from
      // a null pointer.
      const char* uri = webkit_web_view_get_uri(w->view());
      // While the start-up paint runs, GTK has the window mapped, yet the entry says prepainting
      // true, mapped false and page_ready false. Likewise fullscreen needs both the server's state
      // and a window that covers its monitor, so the state alone reads as false.
      list.push_back({
          {"label", w->label()},
          {"title", gtk_window_get_title(gw) != nullptr ? gtk_window_get_title(gw) : ""},
          {"uri", uri != nullptr ? uri : ""},
          // Ready once the start-up paint of a page never shown is over as well.
          {"page_ready", w->page_ready() && !w->prepainting()},
          {"prepainting", w->prepainting()},
          {"realized", gtk_widget_get_realized(widget) == TRUE},
          {"visible", s.visible},
          // On the screen: mapped, and no longer waiting for its page's first frame.
          {"mapped", gtk_widget_get_mapped(widget) == TRUE && !w->awaiting_first_frame() &&
                         !w->prepainting()},
          {"focused", gtk_window_is_active(gw) == TRUE},
          {"close_requests", w->close_requests()},
          {"backdrop", w->backdrop_address()},
          {"x", s.x},
          {"y", s.y},
          {"width", s.width},
          {"height", s.height},
          {"decorated", gtk_window_get_decorated(gw) == TRUE},
          {"resizable", gtk_window_get_resizable(gw) == TRUE},
          {"keep_above", server.above},
          {"skip_taskbar", gtk_window_get_skip_taskbar_hint(gw) == TRUE},
          {"fullscreen", server.fullscreen && server.covers_monitor},
          {"rgba_visual", rgba != nullptr && gtk_widget_get_visual(widget) == rgba},
          {"app_paintable", gtk_widget_get_app_paintable(widget) == TRUE},
          {"screen_composited", gdk_screen_is_composited(gtk_widget_get_screen(widget)) == TRUE},
          {"xid", x_window_id(gdk)},
      });
    }
    return list;
  }

  // The popped-up menus (the tray's), whose items a test then clicks on the screen.
  static nlohmann::json shown_menus() {
    nlohmann::json list = nlohmann::json::array();
    // Only the list is freed on return; the widgets in it are borrowed.
    g_autoptr(GList) toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      GtkWidget* widget = GTK_WIDGET(l->data);
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
      GdkWindow* gdk = gtk_widget_get_window(widget);
      // GTK puts a popped-up menu into a toplevel of its own, so the menu is found as that
      // toplevel's child. A menu that is built but not popped up is not mapped and is passed over.
      if (!GTK_IS_MENU(child) || !gtk_widget_get_mapped(widget) || gdk == nullptr) continue;
      int x = 0, y = 0;
      // Gives the place relative to the root window, which is what a click on the screen needs.
      gdk_window_get_origin(gdk, &x, &y);
      list.push_back({{"x", x},
                      {"y", y},
                      {"width", gtk_widget_get_allocated_width(widget)},
                      {"height", gtk_widget_get_allocated_height(widget)}});
    }
    return list;
  }

  // Keeps the session alive while the script runs, even if the client hangs up meanwhile.
  struct Pending {
    std::shared_ptr<Session> session;
  };

  // WebKit runs the script as the body of an async function, so it must use "return" to give a
  // result, and a returned promise is awaited. The length -1 means the text ends at its null byte.
  void evaluate(const std::shared_ptr<Session>& session, const nlohmann::json& request) {
    auto window = window_named(request);
    if (!window) return answer(session, failure("no such window"));
    std::string script = request.value("script", "");
    webkit_web_view_call_async_javascript_function(
        window->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        &SocketHook::on_evaluated, std::make_unique<Pending>(Pending{session}).release());
  }

  // A script that throws gives no value, and its error text becomes the failure. "return 1 + 1"
  // gives the JSON text 2 and so "result":2; a script without a return gives undefined, which has
  // no JSON form and is answered as null.
  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    g_autoptr(GError) error = nullptr;
    GRef<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, &error));
    nlohmann::json reply;
    if (!value) {
      reply = failure(error != nullptr ? error->message : "the script failed");
    } else {
      g_autofree char* json =
          jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0);
      reply = {{"ok", true},
               {"result", json != nullptr ? nlohmann::json::parse(json, nullptr, false) : nullptr}};
    }
    answer(pending->session, reply);
  }

  App& app_;
  GRef<GSocketService> service_;
};

}  // namespace

// Null when the variable is unset or empty, and also when the socket cannot be opened; only the
// latter leaves a log line.
std::unique_ptr<TestHook> TestHook::start(App& app) {
  const char* path = std::getenv("VELMORA_TEST_HOOK_SOCKET");
  if (path == nullptr || path[0] == '\0') return nullptr;
  auto hook = std::make_unique<SocketHook>(app);
  if (!hook->listen(path)) return nullptr;
  app.log(std::string("Test hook listening on ") + path);
  return hook;
}

}  // namespace velmora_desktop

#else

namespace velmora_desktop {

// Gives the same null as a test build whose socket variable is unset.
std::unique_ptr<TestHook> TestHook::start(App&) {
  return nullptr;
}

}  // namespace velmora_desktop

#endif
