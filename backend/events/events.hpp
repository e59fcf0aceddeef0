#pragma once

// The events between back end and page: their names and payload shapes. The
// back end takes every event name and payload from here.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace zovra::events {

inline constexpr std::string_view kProgress = "progress";
inline constexpr std::string_view kComplete = "complete";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kAvailabilityError = "availability-error";
inline constexpr std::string_view kClose = "close";
// The one event the page may send to the back end.
inline constexpr std::string_view kFrontendLog = "frontend:log";

inline constexpr std::string_view kHalvorine = "Halvorine";
inline constexpr std::string_view kPimbrasco = "Pimbrasco";

// "progress", ready shape: integer 0, "Ready to install".
shell::Payload readyProgress(std::string_view name);
// "progress", downloading shape (floats, per chunk).
shell::Payload downloadingProgress(std::string_view name, double progress, std::string status,
                                   double sizeMiB, std::string version, double remainingSeconds);
// "progress", checksum failure shape: integer 0, "Failed", with "error".
shell::Payload checksumFailureProgress(std::string_view name, std::string error);
// "progress" with an integer step (90 installing, 100 installed, 0 installation
// failure), a status and the version.
shell::Payload stepProgress(std::string_view name, std::int64_t progress, std::string_view status,
                            std::string version);
// "complete"
shell::Payload completePayload(std::string_view name);
// "error"
shell::Payload errorPayload(std::string_view name, std::string error);
// "availability-error", one shape or the other.
shell::Payload availabilityErrorForName(std::string_view name);
shell::Payload availabilityErrorWithMessage(std::string message);

}  // namespace zovra::events
