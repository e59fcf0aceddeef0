/*
 * Shows message dialogs for callers on threads other than the UI thread and blocks each caller
 * until its answer exists. show checks the settings, records a shared Request, passes it to the
 * default main context and waits on its promise. There, open builds the dialog, and its response
 * handler settles the promise and forgets the request. closeAll marks the set closed and settles
 * every recorded request with a failure, so no waiter stays blocked.
 */
#include "shell/gtk/message_dialog.hpp"

#include <algorithm>
#include <atomic>
#include <future>

#include "shell/core/dialog_rules.hpp"

namespace shell::gtk {

// The waiter, the main-context callback and the request list all share one Request. settle sets
// the promise at most once, so a button answer and closeAll cannot both set it; whichever comes
// first wins.
struct MessageDialogs::Request {
  MessageDialogSettings settings;
  GtkMessageType type = GTK_MESSAGE_INFO;
  GtkWidget* widget = nullptr;  // UI thread only
  std::atomic<bool> answered{false};
  std::promise<zovra::Result<std::string>> answer;
  MessageDialogs* owner = nullptr;

  void settle(zovra::Result<std::string> result) {
    if (!answered.exchange(true)) answer.set_value(std::move(result));
  }
};

namespace {

GtkMessageType messageType(DialogKind kind) {
  switch (kind) {
    case DialogKind::Info: return GTK_MESSAGE_INFO;
    case DialogKind::Warning: return GTK_MESSAGE_WARNING;
    case DialogKind::Error: return GTK_MESSAGE_ERROR;
    case DialogKind::Question: return GTK_MESSAGE_QUESTION;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

zovra::Result<std::string> MessageDialogs::show(const MessageDialogSettings& settings) {
  const auto kind = checkDialogSettings(settings);
  if (!kind) return std::unexpected(kind.error());
  // open runs on the thread that owns the default context, so waiting there for the answer would
  // never return.
  if (g_main_context_is_owner(g_main_context_default())) {
    return zovra::fail("a message dialog cannot wait on the UI thread");
  }
  auto request = std::make_shared<Request>();
  request->settings = settings;
  request->type = messageType(*kind);
  request->owner = this;
  auto answer = request->answer.get_future();
  {
    const std::lock_guard lock(mutex_);
    // Checking closed_ under the same lock as the push means closeAll either sees this request or
    // the request is refused here.
    if (closed_) return zovra::fail("the window is closed");
    requests_.push_back(request);
  }
  // The source holds its own shared_ptr copy, so the Request stays alive until the callback has
  // run or the source is dropped.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& pending = *static_cast<std::shared_ptr<Request>*>(data);
        pending->owner->open(pending);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Request>(request), [](gpointer data) { delete static_cast<std::shared_ptr<Request>*>(data); });
  return answer.get();
}

void MessageDialogs::open(const std::shared_ptr<Request>& request) {
  {
    const std::lock_guard lock(mutex_);
    // A request that closeAll has already settled gets no dialog.
    if (closed_ || request->answered) return;
  }
  const auto& settings = request->settings;
  GtkWidget* dialog = gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             request->type, GTK_BUTTONS_NONE, "%s", settings.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), settings.title.c_str());
  // Each button's response id is its index, so {"Yes", "No"} gives ids 0 and 1. Negative GTK
  // responses, such as closing the dialog, reach dialogAnswer as no button pressed.
  for (std::size_t i = 0; i < settings.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), settings.buttons[i].c_str(), static_cast<gint>(i));
  }
  if (const auto index = defaultButtonIndex(settings)) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(*index));
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), static_cast<gint>(*index))) {
      gtk_widget_grab_focus(button);
    }
  }
  request->widget = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* widget, gint response, gpointer data) {
                     auto* answered = static_cast<Request*>(data);
                     std::optional<std::size_t> pressed;
                     if (response >= 0) pressed = static_cast<std::size_t>(response);
                     answered->settle(dialogAnswer(answered->settings, pressed));
                     answered->widget = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(widget));
                     answered->owner->forget(answered);
                   }),
                   request.get());
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void MessageDialogs::forget(const Request* request) {
  const std::lock_guard lock(mutex_);
  std::erase_if(requests_, [request](const auto& r) { return r.get() == request; });
}

// The list is swapped out under the lock, and the widgets are destroyed outside it; this touches
// GTK widgets, so it runs on the UI thread, which run does after the loop has ended.
void MessageDialogs::closeAll() {
  std::vector<std::shared_ptr<Request>> open;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    open.swap(requests_);
  }
  for (const auto& request : open) {
    if (request->widget) {
      g_signal_handlers_disconnect_matched(request->widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, request.get());
      gtk_widget_destroy(request->widget);
      request->widget = nullptr;
    }
    request->settle(zovra::fail("the window was closed before an answer was given"));
  }
}

}  // namespace shell::gtk
