#pragma once

// The handler interface every output and the fan-out implement. Handlers are
// immutable once built; deriving one (WithAttrs, WithGroup) makes a new one.

#include <memory>
#include <string>
#include <vector>

#include "backend/base/error.hpp"
#include "backend/logger/record.hpp"

namespace zovra::log {

class Handler {
 public:
  virtual ~Handler() = default;

  virtual bool Enabled(Level level) const = 0;
  // Safe to call from any thread at once.
  virtual zovra::Result<void> Handle(const Record& record) const = 0;
  virtual std::shared_ptr<const Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
  virtual std::shared_ptr<const Handler> WithGroup(std::string name) const = 0;
};

using HandlerPtr = std::shared_ptr<const Handler>;

}  // namespace zovra::log
