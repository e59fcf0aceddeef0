/*
 * Implements AllLevelsLog by installing a process logger whose handler accepts every level and
 * appends each record to a State. The handler and the capture object share that State under one
 * mutex. The constructor saves the logger it replaces and the destructor puts it back. records
 * returns a copy made under the lock, and messages and find scan that copy, so they do not hold
 * the lock while scanning.
 */
#include "tests/unit/pipeline_support/all_levels_log.hpp"

#include <variant>

namespace zovra::testing {

// Shared ownership keeps the State alive for as long as the handler that writes into it, even if
// the handler outlives the AllLevelsLog.
struct AllLevelsLog::State {
  mutable std::mutex mutex;
  std::vector<log::Record> records;
};

namespace {

class CapturingHandler final : public log::Handler, public std::enable_shared_from_this<CapturingHandler> {
 public:
  explicit CapturingHandler(std::shared_ptr<AllLevelsLog::State> state) : state_(std::move(state)) {}
  // Accepts every level, Debug included, so nothing is filtered before Handle.
  bool Enabled(log::Level) const override { return true; }
  Result<void> Handle(const log::Record& record) const override {
    std::lock_guard lock(state_->mutex);
    state_->records.push_back(record);
    return {};
  }
  // The given attributes and group are ignored and the same handler is returned, so derived
  // loggers keep writing into the same State.
  log::HandlerPtr WithAttrs(std::vector<log::Attr>) const override { return shared_from_this(); }
  log::HandlerPtr WithGroup(std::string) const override { return shared_from_this(); }

 private:
  std::shared_ptr<AllLevelsLog::State> state_;
};

}  // namespace

AllLevelsLog::AllLevelsLog() : state_(std::make_shared<State>()) {
  // The replaced logger is kept so the destructor can restore it.
  previous_ = log::replaceProcessLogger(std::make_shared<const log::Logger>(std::make_shared<CapturingHandler>(state_)));
}

AllLevelsLog::~AllLevelsLog() { log::replaceProcessLogger(previous_); }

std::vector<log::Record> AllLevelsLog::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<std::string> AllLevelsLog::messages(std::optional<log::Level> level) const {
  std::vector<std::string> out;
  for (const auto& record : records()) {
    if (!level || record.level == *level) out.push_back(record.message);
  }
  return out;
}

std::optional<log::Record> AllLevelsLog::find(std::string_view message) const {
  // Iterates over a fresh copy of the records and returns the first one whose message matches
  // exactly.
  for (auto& record : records()) {
    if (record.message == message) return record;
  }
  return std::nullopt;
}

std::string attrText(const log::Record& record, std::string_view key) {
  for (const auto& attr : record.attrs) {
    if (attr.key != key) continue;
    if (const auto* text = std::get_if<std::string>(&attr.value)) return *text;
    // An Error value gives its what() text; a key holding any other type is skipped, and the loop
    // moves on to later attributes.
    if (const auto* error = std::get_if<Error>(&attr.value)) return error->what();
  }
  return {};
}

}  // namespace zovra::testing
