#pragma once

#include <memory>

#include "backend/logger/line_output.hpp"

namespace zovra::log {

// One JSON object per line: "time", "level", "msg", then the attributes in
// call order; groups become nested objects.
HandlerPtr makeJSONOutput(std::shared_ptr<Sink> sink, OutputOptions options = {});

}  // namespace zovra::log
