/*
 * Swaps in a capturing handler as the process logger for the lifetime of a LogCapture and puts the
 * previous logger back in the destructor. Records go to a shared Store, so handlers derived
 * through WithAttrs or WithGroup keep filling the same list. Free helpers look up attributes on a
 * single record.
 */
#include "tests/support/log_capture.hpp"

#include <mutex>

#include "backend/logger/handler.hpp"
#include "backend/logger/structured_logger.hpp"

namespace zovra::testing {

struct LogCapture::Store {
  mutable std::mutex mutex;
  std::vector<log::Record> records;
};

namespace {

class CaptureHandler final : public log::Handler {
 public:
  explicit CaptureHandler(std::shared_ptr<LogCapture::Store> store) : store_(std::move(store)) {}
  // Records below Info are filtered out and never reach Handle.
  bool Enabled(log::Level level) const override { return level >= log::Level::Info; }
  Result<void> Handle(const log::Record& record) const override {
    std::lock_guard lock(store_->mutex);
    store_->records.push_back(record);
    return {};
  }
  // The attributes and group name are not kept by this handler; the derived handler only shares
  // the store.
  log::HandlerPtr WithAttrs(std::vector<log::Attr>) const override {
    return std::make_shared<CaptureHandler>(store_);
  }
  log::HandlerPtr WithGroup(std::string) const override { return std::make_shared<CaptureHandler>(store_); }

 private:
  std::shared_ptr<LogCapture::Store> store_;
};

}  // namespace

LogCapture::LogCapture() : store_(std::make_shared<Store>()) {
  // The previous logger is held type-erased and cast back in the destructor. Nested captures must
  // be destroyed in reverse order of creation for the right logger to return.
  previous_ = log::replaceProcessLogger(std::make_shared<const log::Logger>(std::make_shared<CaptureHandler>(store_)));
}

LogCapture::~LogCapture() {
  log::replaceProcessLogger(std::static_pointer_cast<const log::Logger>(previous_));
}

std::vector<log::Record> LogCapture::records() const {
  std::lock_guard lock(store_->mutex);
  return store_->records;
}

// Filters a locked copy of the records; the message must match exactly.
std::vector<log::Record> LogCapture::withMessage(std::string_view message) const {
  std::vector<log::Record> out;
  for (auto& r : records()) {
    if (r.message == message) out.push_back(r);
  }
  return out;
}

// Returns the first match, as a pointer into record that is valid only while that record lives.
const log::Value* attr(const log::Record& record, std::string_view key) {
  for (const auto& a : record.attrs) {
    if (a.key == key) return &a.value;
  }
  return nullptr;
}

std::vector<std::string> attrKeys(const log::Record& record) {
  std::vector<std::string> keys;
  for (const auto& a : record.attrs) keys.push_back(a.key);
  return keys;
}

}  // namespace zovra::testing
