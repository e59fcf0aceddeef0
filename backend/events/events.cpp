/*
 * Builds the payloads for the events the back end sends to the page. Each function returns a fresh
 * key-to-value map, and these helpers decide the value types.
 */
#include "backend/events/events.hpp"

#include <utility>

namespace zovra::events {

namespace {
// in_place_type picks the alternative explicitly, so the ready and step progress values are stored
// as integers while downloading progress is a double.
shell::Value text(std::string_view s) { return shell::Value(std::in_place_type<std::string>, s); }
shell::Value integer(std::int64_t v) { return shell::Value(std::in_place_type<std::int64_t>, v); }
shell::Value floating(double v) { return shell::Value(std::in_place_type<double>, v); }
}  // namespace

shell::Payload readyProgress(std::string_view name) {
  return {{"name", text(name)}, {"progress", integer(0)}, {"status", text("Ready to install")}};
}

// Sent once per chunk. Size is in MiB, and progress and remaining seconds are doubles.
shell::Payload downloadingProgress(std::string_view name, double progress, std::string status,
                                   double sizeMiB, std::string version, double remainingSeconds) {
  return {{"name", text(name)},
          {"progress", floating(progress)},
          {"status", std::move(status)},
          {"size", floating(sizeMiB)},
          {"version", std::move(version)},
          {"remainingSeconds", floating(remainingSeconds)}};
}

shell::Payload checksumFailureProgress(std::string_view name, std::string error) {
  return {{"name", text(name)}, {"progress", integer(0)}, {"status", text("Failed")}, {"error", std::move(error)}};
}

// The caller chooses the step number, such as 90 while installing or 100 when installed, and the
// page receives it as an integer.
shell::Payload stepProgress(std::string_view name, std::int64_t progress, std::string_view status,
                            std::string version) {
  return {{"name", text(name)}, {"progress", integer(progress)}, {"status", text(status)}, {"version", std::move(version)}};
}

shell::Payload completePayload(std::string_view name) { return {{"name", text(name)}}; }

shell::Payload errorPayload(std::string_view name, std::string error) {
  return {{"name", text(name)}, {"error", std::move(error)}};
}

// The availability-error event has two shapes: one names the product whose URL failed, and the
// other carries a message.
shell::Payload availabilityErrorForName(std::string_view name) { return {{"name", text(name)}}; }

shell::Payload availabilityErrorWithMessage(std::string message) { return {{"message", std::move(message)}}; }

}  // namespace zovra::events
