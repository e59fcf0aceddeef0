#pragma once

#include <string_view>

#include "shell/context.hpp"

namespace zovra {

// Sends one event to the page. Safe for concurrent use.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void Emit(shell::Context* ctx, std::string_view name, shell::Payload payload) = 0;
};

// Forwards to the shell's emit with the payload as the one data argument.
class ShellEmitter final : public EventEmitter {
 public:
  void Emit(shell::Context* ctx, std::string_view name, shell::Payload payload) override;
};

}  // namespace zovra
