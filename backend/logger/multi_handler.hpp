#pragma once

#include <vector>

#include "backend/logger/handler.hpp"

namespace zovra::log {

// Fans each record out to a fixed list of handlers, in order. It takes no
// lock: the list never changes after construction.
class multiHandler final : public Handler {
 public:
  explicit multiHandler(std::vector<HandlerPtr> list) : handlers(std::move(list)) {}

  bool Enabled(Level level) const override;
  // Stops at the first handler that fails, so the handlers after it never
  // see the record.
  zovra::Result<void> Handle(const Record& record) const override;
  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override;
  HandlerPtr WithGroup(std::string name) const override;

  const std::vector<HandlerPtr> handlers;
};

}  // namespace zovra::log
