/*
 * Lexical path helpers that split on "/" and rebuild the path without touching the file system.
 */
#include "backend/base/paths.hpp"

#include <algorithm>
#include <vector>

namespace zovra {

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // Using <= lets the element after the last slash be processed. The end position is clamped to
  // the size when no slash is found.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const auto element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." cancels the element before it. At the start of a rooted path it is dropped, so
      // "/../x" becomes "/x". In a relative path it is kept, so "../../a" stays as it is.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }

  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += kept[i];
  }
  // An empty relative result becomes ".", while "/" alone stays "/".
  return cleaned.empty() ? "." : cleaned;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (const auto element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  // When every element is empty the result is "", not ".".
  return joined.empty() ? std::string() : cleanPath(joined);
}

}  // namespace zovra
