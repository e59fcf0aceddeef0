#include <cstdio>
#include <string>
#include <utility>

#include "app.hpp"
#include "backend/logger/logger.hpp"
#include "backend/version/version.hpp"
#include "shell/frontend_assets.hpp"
#include "shell/settings.hpp"

#if defined(__linux__)
#include "platform/linux/bundled_tools.hpp"
#endif

namespace {

shell::AppSettings installerSettings(zovra::App& app) {
  shell::AppSettings settings;
  settings.window = {.title = "Zovra Installer",
                     .width = 800,
                     .height = 256,
                     .minWidth = 800,
                     .minHeight = 256,
                     .maxWidth = 800,
                     .maxHeight = 256,
                     // Alpha 1 of 255: the window is all but transparent and the
                     // page paints its own dark background.
                     .background = {.r = 30, .g = 30, .b = 30, .a = 1},
                     .darkAppearance = true,
                     .transparentWebView = true};
  settings.about = {.title = "Zovra Installer", .message = "Version " + std::string(zovra::version::Version)};
  settings.assets = zovra::frontendAssets();
  settings.assetRoot = "frontend/dist";
  settings.onStartup = [&app](shell::Context& ctx) { app.startup(ctx); };
  settings.onShutdown = [&app](shell::Context& ctx) { app.shutdown(ctx); };
  settings.bind = {app.bindings()};
  return settings;
}

}  // namespace

int main() {
  zovra::log::setUpOrExit();
#if defined(__linux__)
  // The macOS tool stand-ins live beside the program; they must win over
  // anything of the same name on PATH.
  zovra::platform::preferBundledTools();
#endif

  zovra::App app;
  if (auto ran = shell::run(installerSettings(app)); !ran) {
    const std::string line = "Error: " + ran.error().what() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return 0;
}
