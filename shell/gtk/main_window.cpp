/*
 * Builds the top-level GTK window from the window settings: title, default size, size hints,
 * centring and a background painted in the configured colour. A fixed size makes the window
 * non-resizable and adds a configure-event handler that puts the size back, and fitContent gives
 * the content widget that same size. showAbout opens a modal message dialog that destroys itself
 * on any response.
 */
#include "shell/gtk/main_window.hpp"

namespace shell::gtk {
namespace {

// True only when all four limits equal the default size, for example width 800 with minWidth and
// maxWidth at 800 and height 600 with both height limits at 600. Zero limits do not count unless
// the size itself is zero.
bool fixedSize(const WindowSettings& s) {
  return s.minWidth == s.width && s.maxWidth == s.width && s.minHeight == s.height && s.maxHeight == s.height;
}

// Channels from 0 to 255 are scaled to 0–1. SOURCE replaces the pixels instead of blending, so an
// alpha below 255 leaves the window see-through on an RGBA visual. FALSE lets the children draw on
// top.
gboolean paintBackground(GtkWidget*, cairo_t* cr, gpointer data) {
  const auto* colour = static_cast<const Colour*>(data);
  cairo_set_source_rgba(cr, colour->r / 255.0, colour->g / 255.0, colour->b / 255.0, colour->a / 255.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

// Without a window manager nothing enforces the size hints, and a resize
// reaches the window directly; put the fixed size back.
gboolean restoreFixedSize(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
  // The data is the handler's own heap copy of the settings, made when it was connected.
  const auto* size = static_cast<const WindowSettings*>(data);
  if (event->width != size->width || event->height != size->height) {
    gdk_window_resize(gtk_widget_get_window(window), size->width, size->height);
  }
  return FALSE;
}

}  // namespace

GtkWidget* createMainWindow(const WindowSettings& settings) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
  GdkGeometry limits{};
  int hints = 0;
  // A minimum hint is set when either side is positive, and the other side may stay 0; a maximum
  // hint needs both sides to be positive.
  if (settings.minWidth > 0 || settings.minHeight > 0) {
    limits.min_width = settings.minWidth;
    limits.min_height = settings.minHeight;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.maxWidth > 0 && settings.maxHeight > 0) {
    limits.max_width = settings.maxWidth;
    limits.max_height = settings.maxHeight;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(GTK_WINDOW(window), !fixedSize(settings));
  if (fixedSize(settings)) {
    // The settings copy is deleted by the closure's destroy notify when the handler goes away.
    g_signal_connect_data(window, "configure-event", G_CALLBACK(restoreFixedSize), new WindowSettings(settings),
                          [](gpointer data, GClosure*) { delete static_cast<WindowSettings*>(data); }, GConnectFlags(0));
  }
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  // When the screen has no RGBA visual, the default visual stays, and the background's alpha has
  // no visible effect.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  auto* colour = new Colour(settings.background);
  g_signal_connect_data(window, "draw", G_CALLBACK(paintBackground), colour,
                        [](gpointer data, GClosure*) { delete static_cast<Colour*>(data); }, GConnectFlags(0));
  return window;
}

void fitContent(GtkWidget* content, const WindowSettings& settings) {
  if (fixedSize(settings)) gtk_widget_set_size_request(content, settings.width, settings.height);
}

void showAbout(GtkWindow* parent, const AboutInfo& about) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", about.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", about.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), about.title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
}

}  // namespace shell::gtk
