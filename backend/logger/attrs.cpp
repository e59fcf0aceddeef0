/*
 * Turns a flat key, value, key, value argument list into attributes.
 */
#include "backend/logger/attrs.hpp"

#include <string>
#include <utility>

namespace zovra::log {

std::vector<Attr> attrsFromArgs(std::vector<Value> args) {
  std::vector<Attr> attrs;
  attrs.reserve(args.size() / 2 + 1);
  std::size_t i = 0;
  while (i < args.size()) {
    auto* key = std::get_if<std::string>(&args[i]);
    // For example, ("path", "/x", 5) gives path="/x" and then !BADKEY=5.
    if (key == nullptr || i + 1 == args.size()) {
      attrs.push_back({badKey, std::move(args[i])});
      i += 1;
      continue;
    }
    attrs.push_back({std::move(*key), std::move(args[i + 1])});
    i += 2;
  }
  return attrs;
}

}  // namespace zovra::log
