#pragma once

#include <gtk/gtk.h>

#include "shell/settings.hpp"

namespace shell::gtk {

// The top-level window of the settings: title, size limits (a window whose
// smallest and largest sizes match cannot be resized), centred, its own
// background colour painted on an alpha-capable visual when there is one.
GtkWidget* createMainWindow(const WindowSettings& settings);

// Applies the fixed size to the content as well: a window that cannot be
// resized takes the size its content asks for.
void fitContent(GtkWidget* content, const WindowSettings& settings);

// Shows the about information as a small modal dialog over the window.
void showAbout(GtkWindow* parent, const AboutInfo& about);

}  // namespace shell::gtk
