#pragma once

#include <memory>

#include "backend/logger/line_output.hpp"

namespace zovra::log {

// key=value pairs separated by single spaces: time, level, msg, then the
// attributes in call order; a group's name prefixes its keys ("group.key").
HandlerPtr makeTextOutput(std::shared_ptr<Sink> sink, OutputOptions options = {});

}  // namespace zovra::log
