// Events through the shell into the installer page: two emitting threads
// send download-progress events (as two downloads would, one per 32 KiB
// chunk) to the real embedded page, whose handlers update its store and
// view; a probe on the page measures the delay from emit to handler.
//
//   events_bench [--rate EVENTS_PER_SECOND] [--seconds S]
//     --rate 0 sends as fast as the threads can. Needs a display.

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shell/frontend_assets.hpp"
#include "shell/settings.hpp"

namespace {

// The probe script's bytes, inlined as an array. Its length comes from sizeof, so no terminator is
// relied on.
constexpr char kProbe[] = {
#include "probe.js.inc"
};

// Uses wall-clock time rather than steady_clock, because main subtracts this clock's emitStart
// from the page's lastAt, and sentAt goes to the page for the same comparison.
double realtimeMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Options {
  // With these defaults, main gives each of the two threads 64000 * 5 / 2 = 160000 events.
  double rate = 64000;
  double seconds = 5;
};

// Reads flags in pairs. An unknown flag is skipped together with its value, and a final flag with
// no value is ignored. atof turns a non-number into 0, which for --rate means unpaced.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rate") == 0) o.rate = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) o.seconds = std::atof(argv[i + 1]);
  }
  return o;
}

// One download's stream of progress events, paced in 1 ms steps when a rate is set.
void emitDownload(shell::Context& ctx, const std::string& name, std::int64_t events, double perSecond) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Each event stands for one 32 KiB chunk. For example, 160000 events give a size of 5000 MiB.
  const double sizeMiB = static_cast<double>(events) * 32.0 / 1024.0;
  for (std::int64_t i = 0; i < events; ++i) {
    // Sleeps only before every 16th event, to an absolute deadline of i/perSecond after start, so
    // time lost in one step does not pile up. At 16000 events per second that is one wake-up per
    // millisecond.
    if (perSecond > 0 && i % 16 == 0) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(static_cast<double>(i) / perSecond)));
    }
    // Progress rises to exactly 90 on the last event.
    const double progress = 90.0 * static_cast<double>(i + 1) / static_cast<double>(events);
    // Assumes 32000 events per second for the time left. For example, 96000 events left gives 3
    // seconds, shown as "0:03 remaining"; the division truncates.
    const std::int64_t left = (events - i) / 32000;
    ctx.emit("progress", shell::Payload{{"name", name},
                                        {"progress", progress},
                                        {"status", std::to_string(left / 60) + ":" + (left % 60 < 10 ? "0" : "") +
                                                       std::to_string(left % 60) + " remaining"},
                                        {"size", sizeMiB},
                                        {"version", std::string("1.0.0")},
                                        {"remainingSeconds", static_cast<double>(left)},
                                        {"sentAt", realtimeMs()}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // A rate of 0 still uses 64000 to size the run; only the pacing is switched off.
  const auto perThread = static_cast<std::int64_t>((options.rate > 0 ? options.rate : 64000) * options.seconds / 2);

  // The page as built, with the probe loaded before its module.
  std::vector<shell::EmbeddedFile> files(zovra::frontendAssets().begin(), zovra::frontendAssets().end());
  std::string index;
  for (auto& file : files) {
    // Only the exact built path is patched. The probe tag goes at head+6, just after the six
    // characters of "<head>", so it loads before the page's module.
    if (file.path == "frontend/dist/index.html") {
      index = std::string(file.data);
      const auto head = index.find("<head>");
      if (head == std::string::npos) {
        std::fprintf(stderr, "the page has no <head>\n");
        return 1;
      }
      index.insert(head + 6, "<script src=\"/assets/bench-probe.js\"></script>");
      // file.data becomes a view into index, which lives until main returns.
      file.data = index;
    }
  }
  // Under assetRoot this file is served as /assets/bench-probe.js, the src of the inserted tag.
  files.push_back({"frontend/dist/assets/bench-probe.js", std::string_view(kProbe, sizeof kProbe)});

  // Filled in by onStartup. The bound methods below use it, so they rely on startup having run
  // first.
  shell::Context* context = nullptr;
  std::atomic<bool> started{false};
  double emitStart = 0, emitEnd = 0;
  nlohmann::json report;

  shell::AppSettings settings;
  settings.window = {"Zovra Installer", 800, 256, 800, 256, 800, 256, {30, 30, 30, 1}, true, true};
  settings.about = {"Zovra Installer", "Version bench"};
  settings.assets = files;
  settings.assetRoot = "frontend/dist";
  settings.onStartup = [&](shell::Context& ctx) { context = &ctx; };
  shell::BoundObject app{"App", {}};
  app.methods.emplace_back("StartInstallation", [&](const nlohmann::json&) -> zovra::Result<nlohmann::json> {
    // exchange lets only the first call run the bench; any later call returns at once.
    if (started.exchange(true)) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the page settle
    context->emit("bench-start", shell::Payload{});
    emitStart = realtimeMs();
    {
      std::jthread a([&] { emitDownload(*context, "Halvorine", perThread, options.rate / 2); });
      std::jthread b([&] { emitDownload(*context, "Pimbrasco", perThread, options.rate / 2); });
    }
    emitEnd = realtimeMs();
    // Sent only after every progress event from both threads.
    context->emit("bench-done", shell::Payload{});
    return nullptr;
  });
  app.methods.emplace_back("ShowSuccessWindow", [](const nlohmann::json&) -> zovra::Result<nlohmann::json> { return nullptr; });
  shell::BoundObject bench{"Bench", {}};
  bench.methods.emplace_back("report", [&](const nlohmann::json& args) -> zovra::Result<nlohmann::json> {
    // The page's report arrives as the first argument. Quitting makes shell::run return so main
    // can print the results.
    report = args.at(0);
    context->quit();
    return nullptr;
  });
  settings.bind = {std::move(app), std::move(bench)};

  if (auto result = shell::run(std::move(settings)); !result) {
    std::fprintf(stderr, "Error: %s\n", result.error().what().c_str());
    return 1;
  }
  // The report stays null if the window closed before the page sent one.
  if (report.is_null()) {
    std::fprintf(stderr, "the page sent no report\n");
    return 1;
  }
  const auto count = report["count"].get<std::int64_t>();
  const double lastAt = report["lastAt"].get<double>();
  // Measures delivery from the first emit to the page's last handler, so it includes the tail of
  // queued events.
  const double deliveredPerSecond = static_cast<double>(count) / ((lastAt - emitStart) / 1000.0);
  const double emittedPerSecond = static_cast<double>(2 * perThread) / ((emitEnd - emitStart) / 1000.0);
  std::printf("offered rate:      %s\n", options.rate > 0 ? (std::to_string(static_cast<long>(options.rate)) + " events/s").c_str() : "unpaced");
  std::printf("events:            %lld sent, %lld handled\n", static_cast<long long>(2 * perThread), static_cast<long long>(count));
  std::printf("emitted:           %.0f events/s\n", emittedPerSecond);
  std::printf("delivered:         %.0f events/s (first emit to last handler)\n", deliveredPerSecond);
  std::printf("latency median:    %.2f ms\n", report["median"].get<double>());
  std::printf("latency p99:       %.2f ms\n", report["p99"].get<double>());
  std::printf("latency max:       %.2f ms\n", report["max"].get<double>());
  // Exits with 1 unless every sent event was handled.
  return count == 2 * perThread ? 0 : 1;
}
