#include "platform/linux/standins/tool_support.hpp"

#include <cstdio>

namespace zovra::standin {

int failWith(std::string_view tool, std::string_view message) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(tool.size()), tool.data(), static_cast<int>(message.size()),
               message.data());
  return 1;
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

CommandOutput runHelper(const std::string& program, const std::vector<std::string>& args) {
  // A fresh runner is made for each call.
  realCommandRunner runner;
  return runner.RunOutput(program, args);
}

}  // namespace zovra::standin
