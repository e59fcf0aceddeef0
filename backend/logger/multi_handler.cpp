/*
 * Implements the fan-out handler: each query or record goes to the children in list order, and the
 * With methods return a new multiHandler over derived children, leaving this one untouched.
 */
#include "backend/logger/multi_handler.hpp"

#include <memory>

namespace zovra::log {

bool multiHandler::Enabled(Level level) const {
  for (const auto& handler : handlers) {
    if (handler->Enabled(level)) return true;
  }
  return false;
}

zovra::Result<void> multiHandler::Handle(const Record& record) const {
  for (const auto& handler : handlers) {
    // Each child filters by its own level, even though Enabled is true as soon as any one child
    // accepts.
    if (!handler->Enabled(record.level)) continue;
    if (auto handled = handler->Handle(record); !handled) return handled;
  }
  return {};
}

HandlerPtr multiHandler::WithAttrs(std::vector<Attr> attrs) const {
  std::vector<HandlerPtr> derived;
  derived.reserve(handlers.size());
  for (const auto& handler : handlers) derived.push_back(handler->WithAttrs(attrs));
  return std::make_shared<multiHandler>(std::move(derived));
}

HandlerPtr multiHandler::WithGroup(std::string name) const {
  std::vector<HandlerPtr> derived;
  derived.reserve(handlers.size());
  for (const auto& handler : handlers) derived.push_back(handler->WithGroup(name));
  return std::make_shared<multiHandler>(std::move(derived));
}

}  // namespace zovra::log
