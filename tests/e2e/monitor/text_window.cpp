// A plain window showing one line of large black text on white, for the end-to-end tests and
// the monitoring soak: the text is what they make the program read off the screen.
//
//   velmora-e2e-text-window X Y WIDTH HEIGHT
//
// Each line on standard input replaces the text ("" empties it). Standard output gets
// "ready <window id>" once the window is on screen, and "shown" after each new text has been
// drawn.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Couples a GTK window to standard input and output through main loop callbacks. on_input reads a
// line, puts it in the label and sets announce_draw; the next finished draw clears the flag and
// prints "shown". The one instance lives on main's stack and is passed to the callbacks by
// pointer, which holds because they run inside gtk_main. End of input or destruction of the window
// quits the loop.
struct TextWindow {
  GtkWidget* window = nullptr;
  GtkWidget* label = nullptr;
  bool announce_draw = false;
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  // Standard output to a pipe is buffered in blocks, so without the flush a waiting test would not
  // see the line.
  std::fflush(stdout);
}

gboolean on_draw_done(GtkWidget*, cairo_t*, gpointer data) {
  auto* self = static_cast<TextWindow*>(data);
  // Draws also happen for other reasons, such as exposure; the flag keeps those silent. Two lines
  // read before one draw yield a single "shown", so a sender should wait for it before sending the
  // next text.
  if (self->announce_draw) {
    self->announce_draw = false;
    say("shown");
  }
  // FALSE lets other handlers of the signal run as well.
  return FALSE;
}

gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  say("ready " + std::to_string(gdk_x11_window_get_xid(gdk)));
  return FALSE;
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* self = static_cast<TextWindow*>(data);
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return FALSE;
  }
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF) {
    gtk_main_quit();
    return FALSE;
  }
  if (status == G_IO_STATUS_NORMAL && line != nullptr) {
    // The line still carries its ending: "Hi\r\n" becomes "Hi", and a bare newline becomes the
    // empty text.
    std::string text(line, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    self->announce_draw = true;
    gtk_label_set_text(GTK_LABEL(self->label), text.c_str());
    // Asks for a draw even if the new text equals the old one, so that "shown" still follows.
    gtk_widget_queue_draw(self->window);
  }
  // The channel allocates the line for the caller; g_free accepts the null left when nothing was
  // read.
  g_free(line);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);

  TextWindow self;
  self.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(self.window), "Velmora test text");
  gtk_window_set_decorated(GTK_WINDOW(self.window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(self.window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(self.window), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(self.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(self.window), width, height);
  // A window that is not resizable follows its size request rather than the default size, so the
  // request is what sets the minimum here.
  gtk_widget_set_size_request(self.window, width, height);
  gtk_window_move(GTK_WINDOW(self.window), x, y);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css,
      "window { background-color: #ffffff; }"
      "label { color: #000000; font-family: 'DejaVu Sans'; font-size: 30px; }",
      -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider, so the style outlives this one.
  g_object_unref(css);

  self.label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(self.label), 0.0f);
  gtk_widget_set_margin_start(self.label, 24);
  gtk_container_add(GTK_CONTAINER(self.window), self.label);

  g_signal_connect(self.window, "map-event", G_CALLBACK(on_mapped), nullptr);
  // Connected after the default handler, which paints the label, so "shown" is printed once the
  // text has been drawn.
  g_signal_connect_after(self.window, "draw", G_CALLBACK(on_draw_done), &self);
  g_signal_connect(self.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GIOChannel* input = g_io_channel_unix_new(0);
  // A null encoding passes bytes through without conversion; the label expects UTF-8, so senders
  // must write that.
  g_io_channel_set_encoding(input, nullptr, nullptr);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &self);

  gtk_widget_show_all(self.window);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
