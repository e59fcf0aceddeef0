#pragma once

// Captures every record the process-wide logger receives, Debug included
// (the shared LogCapture keeps Info and above only), for as long as it
// lives; the earlier logger is put back afterwards.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/logger/record.hpp"
#include "backend/logger/structured_logger.hpp"

namespace zovra::testing {

class AllLevelsLog {
 public:
  AllLevelsLog();
  ~AllLevelsLog();
  AllLevelsLog(const AllLevelsLog&) = delete;
  AllLevelsLog& operator=(const AllLevelsLog&) = delete;

  std::vector<log::Record> records() const;
  // Messages in order, optionally only those of one level.
  std::vector<std::string> messages(std::optional<log::Level> level = std::nullopt) const;
  // The first record with this message, if any.
  std::optional<log::Record> find(std::string_view message) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<const log::Logger> previous_;
};

// The text of an attribute value that is text or an error; empty otherwise.
std::string attrText(const log::Record& record, std::string_view key);

}  // namespace zovra::testing
