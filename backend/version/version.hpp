#pragma once

#include <string_view>

// The build's version record, set when the program is compiled.
namespace zovra::version {
extern const std::string_view Version;
extern const std::string_view Commit;
extern const std::string_view Date;
}  // namespace zovra::version
