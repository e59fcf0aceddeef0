#pragma once

// Replaces the process-wide logger for its lifetime with one that keeps every
// record at Info level and above, as the real outputs would see them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/logger/record.hpp"

namespace zovra::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<log::Record> records() const;
  // The records with this message, in order.
  std::vector<log::Record> withMessage(std::string_view message) const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<const void> previous_;
};

// The value of the attribute `key`, or nullptr.
const log::Value* attr(const log::Record& record, std::string_view key);
// Attribute keys in order.
std::vector<std::string> attrKeys(const log::Record& record);

}  // namespace zovra::testing
