// Shows the embedded page in the real window with a stand-in App that sends a
// few progress events, takes a screenshot of the whole display, and quits.
//   shell_preview OUTPUT.png     (on a display, e.g. under with_display.sh)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/frontend_assets.hpp"
#include "shell/settings.hpp"

int main(int argc, char** argv) {
  // Without exactly one output path, prints usage and exits with status 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  const std::string output = argv[1];
  // Set by the start-up hook; StartInstallation dereferences it unchecked, so the hook must have
  // run before the page calls.
  shell::Context* context = nullptr;

  shell::AppSettings settings;
  settings.window = {"Zovra Installer", 800, 256, 800, 256, 800, 256, {30, 30, 30, 1}, true, true};
  settings.about = {"Zovra Installer", "Version 1.0.0"};
  settings.assets = zovra::frontendAssets();
  settings.assetRoot = "frontend/dist";
  settings.onStartup = [&](shell::Context& ctx) {
    context = &ctx;
    ctx.setLogLevel(shell::LogLevel::Info);
  };
  shell::BoundObject app{"App", {}};
  // When the page calls StartInstallation, waits half a second, then sends one download chunk for
  // Pimbrasco (double progress) and one step for Halvorine (integer 90). It then gives the page
  // 1.5 s to draw them, captures the root window with ImageMagick's import, and quits.
  app.methods.emplace_back("StartInstallation", [&](const nlohmann::json&) -> zovra::Result<nlohmann::json> {
    using namespace std::chrono_literals;
    std::this_thread::sleep_for(500ms);
    using P = shell::Payload;
    context->emit("progress", P{{"name", std::string("Pimbrasco")}, {"progress", 41.4}, {"status", std::string("0:12 remaining")},
                                {"size", 187.5}, {"version", std::string("4.2.0")}, {"remainingSeconds", 12.0}});
    context->emit("progress", P{{"name", std::string("Halvorine")}, {"progress", std::int64_t{90}},
                                {"status", std::string("Unpacking DMG...")}, {"version", std::string("2.7.1")}});
    std::this_thread::sleep_for(1500ms);
    std::system(("import -window root '" + output + "'").c_str());
    context->quit();
    return nullptr;
  });
  // Returns null, so the page's call to it resolves.
  app.methods.emplace_back("ShowSuccessWindow", [](const nlohmann::json&) -> zovra::Result<nlohmann::json> { return nullptr; });
  settings.bind.push_back(std::move(app));

  const auto result = shell::run(std::move(settings));
  // A failed run, for example with no display, prints its error and exits with 1.
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().what().c_str());
    return 1;
  }
  return 0;
}
