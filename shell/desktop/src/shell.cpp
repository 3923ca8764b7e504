// The desktop shell as the back end starts it: the session's one copy, then GTK and the
// application on the main thread until the process ends.
#include <cstdlib>

#include "app.h"
#include "velmora_shell/shell.h"

#include "velmora_x11/x11.h"

namespace velmora_desktop {

std::shared_ptr<const velmora_shell::PageAssets> product_page_table();

namespace {

class DesktopShell final : public velmora_shell::Shell {
 public:
  // The session's one copy is a GApplication: its name on the session bus is the identifier,
  // and a later start's activation reaches this process as "activate".
  velmora_shell::Expected<velmora_shell::InstanceClaim> claim_single_instance(
      const std::string& identifier) override {
    using Result = velmora_shell::Expected<velmora_shell::InstanceClaim>;
    if (!g_application_id_is_valid(identifier.c_str()))
      return Result::failure(identifier + " is not an application id");
    GRef<GApplication> claimed(g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GApplication* application = claimed.get();
    g_signal_connect(application, "activate", G_CALLBACK(&DesktopShell::on_activate), this);
    g_autoptr(GError) error = nullptr;
    if (!g_application_register(application, nullptr, &error)) {
      std::string why = error != nullptr ? error->message : "unknown";
      return Result::failure("cannot register " + identifier + " on the session bus: " + why);
    }
    application_ = std::move(claimed);
    if (!g_application_get_is_remote(application)) return velmora_shell::InstanceClaim::First;
    g_application_activate(application);
    // The activation is sent without waiting for an answer: make sure it has left.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    return velmora_shell::InstanceClaim::HandedOver;
  }

  velmora_shell::Status run(velmora_shell::ShellBuilder builder,
                            velmora_shell::AppContext context) override {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = std::getenv("DISPLAY");
      return velmora_shell::Status::failure(display == nullptr || display[0] == '\0'
                                                ? "no X11 display: DISPLAY is not set"
                                                : std::string("cannot open the X11 display ") +
                                                      display);
    }
    // The application lives until the process ends through request_exit.
    auto* app = new App(std::move(builder), std::move(context));
    app->queue().bind_to_current_thread();
    // After GTK's start, which installs GDK's own handler (it would end the process from
    // whichever thread saw a broken connection first, without a word in the log).
    velmora_x11::handle_display_loss(
        [app](const std::string& why) { app->end_on_display_loss(why); });
    app_ = app;
    velmora_shell::Status started = app->start();
    if (!started) return started;
    gtk_main();
    return velmora_shell::Status::failure("the event loop ended");
  }

 private:
  static void on_activate(GApplication*, gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    if (shell->app_ != nullptr) shell->app_->activate();
  }

  GRef<GApplication> application_;
  App* app_ = nullptr;
};

}  // namespace

}  // namespace velmora_desktop

namespace velmora_shell {

std::unique_ptr<Shell> make_platform_shell() {
  return std::make_unique<velmora_desktop::DesktopShell>();
}

std::shared_ptr<const PageAssets> compiled_page_assets() {
  return velmora_desktop::product_page_table();
}

}  // namespace velmora_shell
