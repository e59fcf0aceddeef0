/*
 * Returns the first generated embedded file as the runtime text, or an empty view when there is
 * none.
 */
#include "shell/core/runtime_script.hpp"

namespace shell {

std::string_view runtimeScript() {
  const auto files = detail::runtimeFiles();
  return files.empty() ? std::string_view() : files.front().data;
}

}  // namespace shell
