#pragma once

// A shell context that does nothing: tests only compare its address.

#include "shell/context.hpp"

namespace zovra::testing {

class InertContext final : public shell::Context {
 public:
  void emit(std::string_view, std::optional<shell::Payload>) override {}
  std::function<void()> subscribe(std::string, shell::EventListener) override { return [] {}; }
  Result<std::string> messageDialog(const shell::MessageDialogSettings&) override { return std::string(); }
  void setLogLevel(shell::LogLevel) override {}
  void quit() override {}
};

}  // namespace zovra::testing
