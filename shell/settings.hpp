#pragma once

// What the entry point hands to shell::run: the window, the embedded page,
// the hooks and the bound objects.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/base/error.hpp"
#include "shell/context.hpp"

namespace shell {

struct Colour {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

// One file of the embedded page, e.g. {"frontend/dist/index.html", bytes}.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// One exported operation of a bound object. It receives the call's arguments
// (a JSON array) and returns a JSON result, or an error whose text becomes the
// rejection of the page's promise.
using BoundMethod = std::function<zovra::Result<nlohmann::json>(const nlohmann::json& args)>;

struct BoundObject {
  std::string name;  // as the page addresses it, e.g. "App"
  std::vector<std::pair<std::string, BoundMethod>> methods;
};

struct WindowSettings {
  std::string title;
  int width = 1024, height = 768;
  int minWidth = 0, minHeight = 0;
  int maxWidth = 0, maxHeight = 0;  // 0: no limit
  Colour background;
  bool darkAppearance = false;
  bool transparentWebView = false;
};

struct AboutInfo {
  std::string title;
  std::string message;
};

struct AppSettings {
  WindowSettings window;
  AboutInfo about;
  // The page's files and the directory among them that holds index.html;
  // served as "/" and "/assets/...".
  std::span<const EmbeddedFile> assets;
  std::string assetRoot;  // e.g. "frontend/dist"
  std::function<void(Context&)> onStartup;   // on a task of its own while the page loads
  std::function<void(Context&)> onShutdown;  // on the main task after the main loop ends
  std::vector<BoundObject> bind;
};

// Opens the window and runs the main loop until the application ends.
zovra::Result<void> run(AppSettings settings);

}  // namespace shell
