#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "backend/base/error.hpp"
#include "shell/context.hpp"

namespace shell::gtk {

// Shows native message dialogs for threads other than the UI thread: each
// request is built on the UI thread and its caller waits for the answer.
class MessageDialogs {
 public:
  explicit MessageDialogs(GtkWindow* parent) : parent_(parent) {}
  MessageDialogs(const MessageDialogs&) = delete;
  MessageDialogs& operator=(const MessageDialogs&) = delete;

  zovra::Result<std::string> show(const MessageDialogSettings& settings);
  // UI thread, when the window goes: every open or waiting dialog is answered
  // with an error, and later requests fail at once.
  void closeAll();

  struct Request;

 private:
  void open(const std::shared_ptr<Request>& request);
  void forget(const Request* request);

  GtkWindow* const parent_;
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Request>> requests_;
};

}  // namespace shell::gtk
