/*
 * The real clock, the Logger's check-and-emit path and the installer's fan-out.
 */
#include "backend/logger/structured_logger.hpp"

#include <ctime>

#include "backend/logger/attrs.hpp"
#include "backend/logger/json_output.hpp"
#include "backend/logger/multi_handler.hpp"
#include "backend/logger/text_output.hpp"

namespace zovra::log {

RecordTime systemTime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  const std::time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &local);
  // tm_gmtoff is the offset in force at that second, so records near a zone change carry the right
  // one.
  return {std::chrono::sys_seconds(std::chrono::seconds(now.tv_sec)) + std::chrono::nanoseconds(now.tv_nsec),
          static_cast<std::int32_t>(local.tm_gmtoff)};
}

Logger::Logger(HandlerPtr handler, Clock clock) : handler_(std::move(handler)), clock_(std::move(clock)) {}

bool Logger::enabled(Level level) const { return handler_->Enabled(level); }

void Logger::emit(Level level, std::string_view message, std::vector<Value> args) const {
  // The record is built once, so both outputs see the same time.
  const Record record{clock_(), level, std::string(message), attrsFromArgs(std::move(args))};
  (void)handler_->Handle(record);
}

HandlerPtr makeInstallerHandler(std::shared_ptr<Sink> file, std::shared_ptr<Sink> console) {
  // File first: multiHandler stops at the first failure, so a failed file write keeps the line off
  // the console.
  const OutputOptions options{.minLevel = Level::Info};
  return std::make_shared<multiHandler>(
      std::vector<HandlerPtr>{makeJSONOutput(std::move(file), options), makeTextOutput(std::move(console), options)});
}

}  // namespace zovra::log
