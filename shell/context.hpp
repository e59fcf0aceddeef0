#pragma once

// The portable face of the web-view shell that the back end sees. No GTK (or
// Cocoa) type appears here: a back end implements Context, tests fake it.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/base/error.hpp"

namespace shell {

// One payload member: text, integer or floating. Integers and floats stay
// apart all the way to the page.
using Value = std::variant<std::string, std::int64_t, double>;
// An event payload: text keys to values.
using Payload = std::map<std::string, Value, std::less<>>;

struct MessageDialogSettings {
  std::string kind;  // "info", "warning", "error", "question"
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // at most four
  std::string defaultButton;
  std::string cancelButton;  // empty: none
};

// A back-end listener for an event the page sends; receives the event's data
// arguments as a JSON array.
using EventListener = std::function<void(const nlohmann::json& args)>;

// Log levels of the shell's own console logger.
enum class LogLevel : int { Trace = 1, Debug = 2, Info = 3, Warning = 4, Error = 5 };

// The shell context: the opaque handle given to the start-up hook and passed
// to every emit and to the message dialog. Every operation is safe from any
// thread.
class Context {
 public:
  virtual ~Context() = default;

  // Queues the event for the page and for back-end listeners; never blocks.
  // No payload means the event carries no data argument at all ("close").
  virtual void emit(std::string_view name, std::optional<Payload> payload) = 0;
  // Subscribes a back-end listener, unlimited deliveries, each on a task of
  // its own. Returns the removal operation.
  virtual std::function<void()> subscribe(std::string name, EventListener listener) = 0;
  // Shows a native message dialog and waits for the user's choice; returns
  // the label of the pressed button.
  virtual zovra::Result<std::string> messageDialog(const MessageDialogSettings& settings) = 0;
  virtual void setLogLevel(LogLevel level) = 0;
  virtual void quit() = 0;
};

}  // namespace shell
