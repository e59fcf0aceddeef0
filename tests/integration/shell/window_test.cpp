// The shell in a real window under Xvfb: the window, the served page, calls,
// events both ways, dialogs, quit and navigation.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "window_harness.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using shell_test::WindowHarness;

namespace {

struct Geometry {
  int width = 0, height = 0;
};

// Parses WIDTH and HEIGHT from xdotool's shell-style output; a field that is not found stays 0.
Geometry windowGeometry(const std::string& id) {
  const std::string out = shell_test::commandOutput("xdotool getwindowgeometry --shell " + id);
  Geometry g;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("WIDTH=(\\d+)"))) g.width = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex("HEIGHT=(\\d+)"))) g.height = std::stoi(m[1]);
  return g;
}

std::string findWindow(const std::string& title) {
  // Waits up to 20 seconds for a visible window whose whole name is the title and keeps the first
  // id; the result is empty when no window shows up.
  std::string id = shell_test::commandOutput("timeout 20 xdotool search --sync --onlyvisible --name '^" + title + "$'");
  if (const auto end = id.find('\n'); end != std::string::npos) id.resize(end);
  return id;
}

}  // namespace

TEST(ShellWindow, KeepsItsFixedSizeWhenAResizeIsAsked) {
  WindowHarness harness(R"js(
    const shell = window.__zovraShell;
    const before = [window.innerWidth, window.innerHeight];
    shell.invoke('Test', 'resize', []).then(() => {
      shell.invoke('Test', 'report', [{ before, after: [window.innerWidth, window.innerHeight] }]);
    });
  )js");
  Geometry first, second;
  // Runs on a call from the page while the window is up: it measures, asks for 1000x600, waits a
  // second, and measures again. first and second are read only after run returns.
  harness.bind("resize", [&](const json&) -> zovra::Result<json> {
    const std::string id = findWindow(shell_test::kWindowTitle);
    if (id.empty()) return zovra::fail("the window was not found");
    first = windowGeometry(id);
    shell_test::commandOutput("xdotool windowsize " + id + " 1000 600");
    std::this_thread::sleep_for(1s);
    second = windowGeometry(id);
    return nullptr;
  });
  const auto report = harness.run();
  ASSERT_TRUE(report) << "the page never reported";
  EXPECT_TRUE(harness.runResult);
  EXPECT_EQ(first.width, 800);
  EXPECT_EQ(first.height, 256);
  EXPECT_EQ(second.width, 800) << "the window was resized";
  EXPECT_EQ(second.height, 256) << "the window was resized";
  // The page's own view of its size must also be unchanged after the resize attempt.
  EXPECT_EQ((*report)["before"], json({800, 256}));
  EXPECT_EQ((*report)["after"], json({800, 256}));
}

// A 1x1 PNG.
const std::string kPixel(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42\x60\x82",
    70);

TEST(ShellWindow, ServesThePageWithContentTypesAndPolicy) {
  WindowHarness harness(R"js(
    const shell = window.__zovraShell;
    const result = { location: location.href, inlineScriptRan: window.inlineRan === true };
    const load = (el) => new Promise((resolve) => {
      el.onload = () => resolve('loaded'); el.onerror = () => resolve('failed');
      document.head.appendChild(el);
    });
    const css = document.createElement('link'); css.rel = 'stylesheet'; css.href = '/assets/style.css';
    const img = new Image(); img.src = '/assets/pixel.png';
    const missing = document.createElement('script'); missing.src = '/assets/missing.js';
    const outside = document.createElement('script'); outside.src = '/other/test.js';
    const mislabelled = document.createElement('script'); mislabelled.type = 'module'; mislabelled.src = '/assets/data.json';
    Promise.all([load(css), new Promise((r) => { img.onload = () => r('loaded'); img.onerror = () => r('failed'); }),
                 load(missing), load(outside), load(mislabelled)])
      .then(([cssState, imgState, missingState, outsideState, mislabelledState]) => {
        result.css = cssState; result.cssApplied = getComputedStyle(document.body).marginLeft;
        result.img = imgState; result.missing = missingState; result.outside = outsideState;
        result.jsonAsModule = mislabelledState;
        try { eval('1'); result.eval = 'allowed'; } catch (e) { result.eval = 'refused'; }
        shell.invoke('Test', 'report', [result]);
      });
  )js",
                        {{"style.css", "body { margin-left: 17px; }"}, {"pixel.png", kPixel}, {"data.json", "{}"}});
  const auto report = harness.run();
  ASSERT_TRUE(report) << "the page never reported";
  const json& r = *report;
  EXPECT_EQ(r["location"], "zovra://app/");
  EXPECT_EQ(r["css"], "loaded");
  // 17px shows that the stylesheet was applied, not merely fetched.
  EXPECT_EQ(r["cssApplied"], "17px");
  EXPECT_EQ(r["img"], "loaded");
  // Files that are not embedded fail to load, whether under assets or elsewhere.
  EXPECT_EQ(r["missing"], "failed");
  EXPECT_EQ(r["outside"], "failed");
  EXPECT_EQ(r["jsonAsModule"], "failed") << "a JSON file must not pass as a script";
  // The page's policy refuses eval.
  EXPECT_EQ(r["eval"], "refused");
}

TEST(ShellWindow, BoundCallsResolveOrRejectWithTheErrorText) {
  WindowHarness harness(R"js(
    const shell = window.__zovraShell;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e.message, isError: e instanceof Error }));
    Promise.all([
      settle(shell.invoke('Test', 'add', [2, 3.5])),
      settle(shell.invoke('Test', 'refuse', [])),
      settle(shell.invoke('Test', 'throws', [])),
      settle(shell.invoke('Test', 'nothing', [])),
      settle(shell.invoke('Other', 'add', [])),
    ]).then((results) => shell.invoke('Test', 'report', [results]));
  )js");
  // Counts calls of add that ran on a thread other than the test's own, which is also the thread
  // that calls run.
  std::atomic<int> callerThreads{0};
  const auto mainThread = std::this_thread::get_id();
  harness.bind("add", [&](const json& args) -> zovra::Result<json> {
    if (std::this_thread::get_id() != mainThread) ++callerThreads;
    return args[0].get<double>() + args[1].get<double>();
  });
  harness.bind("refuse", [](const json&) -> zovra::Result<json> {
    // A failure with a cause reaches the page as "message: cause" and is rejected as a real Error.
    return zovra::fail("failed to show success dialog", zovra::Error("no display"));
  });
  // A thrown exception becomes a rejection prefixed with the object and method name.
  harness.bind("throws", [](const json&) -> zovra::Result<json> { throw std::runtime_error("boom"); });
  // A null result resolves as ok with null, not as an error.
  harness.bind("nothing", [](const json&) -> zovra::Result<json> { return nullptr; });
  const auto report = harness.run();
  ASSERT_TRUE(report) << "the page never reported";
  const json& r = *report;
  EXPECT_EQ(r[0], json({{"ok", 5.5}}));
  EXPECT_EQ(r[1], json({{"error", "failed to show success dialog: no display"}, {"isError", true}}));
  EXPECT_EQ(r[2]["error"], "Test.throws failed: boom");
  EXPECT_EQ(r[3], json({{"ok", nullptr}}));
  // An unknown object rejects, and the message quotes the name it was called with.
  EXPECT_EQ(r[4]["error"], "no bound method Other.add");
  // add is called once, so a count of one means it ran on a task of its own rather than on the
  // shell's thread.
  EXPECT_EQ(callerThreads, 1) << "a call must run on a task of its own";
}

TEST(ShellWindow, EventsKeepTheirValuesKindsAndOrder) {
  WindowHarness harness(R"js(
    const shell = window.__zovraShell;
    const seen = [];
    shell.subscribe('progress', (p) => seen.push(['progress', p]), -1);
    shell.subscribe('close', (...args) => seen.push(['close', args.length]), -1);
    shell.subscribe('twice', (p) => seen.push(['twice', p.n]), 2);
    const off = shell.subscribe('gone', () => seen.push(['gone']), -1);
    off();
    shell.subscribe('dropped', () => seen.push(['dropped']), -1);
    shell.unsubscribe('dropped');
    shell.subscribe('done', () => shell.invoke('Test', 'report', [seen]), 1);
    shell.invoke('Test', 'start', []);
  )js");
  // On the page, the last argument to subscribe caps deliveries, with -1 for no limit. So 'twice'
  // keeps only n 0 and 1, 'gone' and 'dropped' are removed before anything is sent, and 'done'
  // sends the report.
  harness.bind("start", [&](const json&) -> zovra::Result<json> {
    // The page calls start from its script, possibly before the start-up hook has run, hence the
    // wait.
    shell::Context& ctx = harness.waitForContext();
    using P = shell::Payload;
    ctx.emit("progress", P{{"name", std::string("Halvorine")}, {"progress", std::int64_t{90}}, {"status", std::string("Unpacking DMG...")}});
    // An integer 90 and a double 90.0 must both arrive as 90 in the page.
    ctx.emit("progress", P{{"name", std::string("Pimbrasco")}, {"progress", 90.0}, {"size", 12.5}});
    // A name full of markup and escape characters must arrive unchanged, together with a large
    // integer progress.
    ctx.emit("progress", P{{"name", std::string("</script><script>alert(1)</script>\u2028\"\\")},
                           {"progress", std::int64_t{9007199254740991}}, {"remainingSeconds", 0.1}});
    ctx.emit("gone", P{});
    ctx.emit("dropped", P{});
    for (int i = 0; i < 3; ++i) ctx.emit("twice", P{{"n", std::int64_t{i}}});
    // No payload at all: the page's close handler is called with no arguments.
    ctx.emit("close", std::nullopt);
    ctx.emit("done", P{});
    return nullptr;
  });
  const auto report = harness.run();
  ASSERT_TRUE(report) << "the page never reported";
  const json expected = json::parse(R"([
    ["progress", {"name": "Halvorine", "progress": 90, "status": "Unpacking DMG..."}],
    ["progress", {"name": "Pimbrasco", "progress": 90, "size": 12.5}],
    ["progress", {"name": "</script><script>alert(1)</script>\u2028\"\\", "progress": 9007199254740991, "remainingSeconds": 0.1}],
    ["twice", 0], ["twice", 1],
    ["close", 0]
  ])");
  EXPECT_EQ(*report, expected);
}

TEST(ShellWindow, PageEventsReachBackEndListenersOnTasksOfTheirOwn) {
  WindowHarness harness(R"js(
    const shell = window.__zovraShell;
    shell.subscribe('go', () => {
      shell.emit('frontend:log', { level: 'warn', context: 'page', message: 'hello' });
      shell.emit('bare');
    }, 1);
    shell.invoke('Test', 'subscribe', []);
  )js");
  std::mutex mutex;
  std::vector<json> received;
  std::atomic<int> deliveries{0};
  const auto mainThread = std::this_thread::get_id();
  std::atomic<bool> offMainThread{true};
  harness.bind("subscribe", [&](const json&) -> zovra::Result<json> {
    shell::Context& ctx = harness.waitForContext();
    // Both listeners share this recorder. offMainThread drops to false if any delivery runs on the
    // test's thread, and the second delivery quits the run, because the page never reports.
    auto record = [&](const json& args) {
      if (std::this_thread::get_id() == mainThread) offMainThread = false;
      {
        const std::lock_guard lock(mutex);
        received.push_back(args);
      }
      if (++deliveries == 2) ctx.quit();
    };
    ctx.subscribe("frontend:log", record);
    ctx.subscribe("bare", record);
    // 'go' makes the page emit; frontend:log arrives as [payload] and the bare event as an empty
    // array.
    ctx.emit("go", shell::Payload{});
    return nullptr;
  });
  // No report is expected; run ends by quit or after 30 seconds, and received is read under the
  // lock.
  harness.run(30s);
  const std::lock_guard lock(mutex);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(offMainThread);
  EXPECT_NE(std::find(received.begin(), received.end(), json::parse(R"([{"level":"warn","context":"page","message":"hello"}])")),
            received.end());
  EXPECT_NE(std::find(received.begin(), received.end(), json::array()), received.end());
}

TEST(ShellWindow, HundredThousandEventsFromTwoThreadsArriveInOrder) {
  WindowHarness harness(R"js(
    const shell = window.__zovraShell;
    const next = { a: 0, b: 0 };
    let disorder = 0;
    shell.subscribe('tick', (p) => {
      if (p.seq !== next[p.thread]) disorder++;
      next[p.thread] = p.seq + 1;
    }, -1);
    shell.subscribe('finished', () => shell.invoke('Test', 'report', [{ next, disorder }]), -1);
    shell.invoke('Test', 'start', []);
  )js");
  // Each of two threads emits 50000 numbered ticks; the page counts every tick that arrives out of
  // order for its thread.
  constexpr std::int64_t kPerThread = 50000;
  harness.bind("start", [&](const json&) -> zovra::Result<json> {
    shell::Context& ctx = harness.waitForContext();
    {
      auto burst = [&ctx](std::string thread) {
        for (std::int64_t i = 0; i < kPerThread; ++i) {
          ctx.emit("tick", shell::Payload{{"thread", thread}, {"seq", i}, {"progress", 0.9 * static_cast<double>(i)}});
        }
      };
      // Both threads are joined when this block ends, so 'finished' is emitted only after every
      // tick.
      std::jthread a(burst, "a"), b(burst, "b");
    }
    ctx.emit("finished", shell::Payload{});
    return nullptr;
  });
  const auto report = harness.run(120s);
  ASSERT_TRUE(report) << "the page never reported";
  // next at 50000 for both threads means every tick arrived, and disorder 0 means each thread's
  // ticks kept their order.
  EXPECT_EQ((*report)["next"], json({{"a", kPerThread}, {"b", kPerThread}}));
  EXPECT_EQ((*report)["disorder"], 0);
}

TEST(ShellWindow, MessageDialogReturnsThePressedLabel) {
  WindowHarness harness(R"js(
    window.__zovraShell.invoke('Test', 'dialogs', []).then((answers) => window.__zovraShell.invoke('Test', 'report', [answers]));
  )js");
  harness.bind("dialogs", [&](const json&) -> zovra::Result<json> {
    shell::Context& ctx = harness.waitForContext();
    json answers = json::array();
    struct Case {
      const char* keys;
      std::string cancel;
    };
    // Return presses the default button; Escape dismisses the dialog.
    for (const Case& c : {Case{"Return", ""}, Case{"Escape", "Later"}, Case{"Escape", ""}}) {
      // For each case, a helper thread waits for the dialog window, focuses it and presses the
      // key, while messageDialog blocks this thread until the dialog closes. The helper is joined
      // at the end of each iteration.
      std::jthread answer([keys = std::string(c.keys)] {
        const std::string id = findWindow("Question");
        shell_test::commandOutput("xdotool windowfocus --sync " + id + " && sleep 0.3 && xdotool key --clearmodifiers " + keys);
      });
      // "Close" is the default button: Return gives "Close", and Escape gives the cancel label
      // "Later" when one is set, otherwise an empty label.
      auto label = ctx.messageDialog({"question", "Question", "Which one?", {"Open Halvorine", "Open Pimbrasco", "Close", "Later"}, "Close", c.cancel});
      answers.push_back(label ? json(*label) : json({{"error", label.error().what()}}));
    }
    // Five buttons are refused with an error, so no key press is sent for this one.
    auto refused = ctx.messageDialog({"info", "Too many", "x", {"1", "2", "3", "4", "5"}, "1", ""});
    answers.push_back(refused ? json(*refused) : json({{"error", refused.error().what()}}));
    return answers;
  });
  const auto report = harness.run(90s);
  ASSERT_TRUE(report) << "the page never reported";
  EXPECT_EQ(*report, json::parse(R"(["Close", "Later", "", {"error": "a message dialog takes one to four buttons, not 5"}])"));
}

TEST(ShellWindow, QuitEndsRunAndHooksRunWhereTheyShould) {
  // The page quits at once and never reports.
  WindowHarness harness(R"js(window.__zovraShell.quit();)js");
  const auto mainThread = std::this_thread::get_id();
  std::atomic<bool> startupOffMain{false}, shutdownOnMain{false};
  std::atomic<int> shutdowns{0};
  // The start-up hook must run off the test's thread, and the shutdown hook on it, exactly once.
  harness.onStartup = [&](shell::Context&) { startupOffMain = std::this_thread::get_id() != mainThread; };
  harness.onShutdown = [&](shell::Context& ctx) {
    shutdownOnMain = std::this_thread::get_id() == mainThread;
    ++shutdowns;
    // The window is gone: the dialog fails at once instead of waiting forever
    // (this is the UI thread, which must never wait either way).
    EXPECT_FALSE(ctx.messageDialog({"info", "t", "m", {"OK"}, "OK", ""}));
  };
  const auto started = std::chrono::steady_clock::now();
  const auto report = harness.run(60s);
  // Ending in under 50 s against a 60 s limit shows that quit, not the watchdog, ended the run.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 50s) << "run ended by the watchdog, not by quit";
  EXPECT_FALSE(report);
  EXPECT_TRUE(harness.runResult);
  EXPECT_TRUE(startupOffMain);
  EXPECT_TRUE(shutdownOnMain);
  EXPECT_EQ(shutdowns, 1);
  // After run: emitting, quitting and dialogs are harmless.
  ASSERT_NE(harness.context, nullptr);
  harness.context->emit("progress", shell::Payload{});
  harness.context->quit();
  EXPECT_FALSE(harness.context->messageDialog({"info", "t", "m", {"OK"}, "OK", ""}));
}

TEST(ShellWindow, RefusesNavigationToAnotherOriginAndNewWindows) {
  WindowHarness harness(R"js(
    const shell = window.__zovraShell;
    if (sessionStorage.getItem('visited')) {
      shell.invoke('Test', 'report', [{ reloaded: true }]);
    } else {
      sessionStorage.setItem('visited', '1');
      const opened = window.open('https://example.invalid/popup');
      location.href = 'https://example.invalid/elsewhere';
      setTimeout(() => shell.invoke('Test', 'report', [{ reloaded: false, href: location.href, opened: opened === null }]), 1500);
    }
  )js");
  // Warning level, so the refused navigation is logged; stderr is captured around run to find the
  // line.
  harness.onStartup = [](shell::Context& ctx) { ctx.setLogLevel(shell::LogLevel::Warning); };
  testing::internal::CaptureStderr();
  const auto report = harness.run();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report) << "the page never reported";
  // No reload happened, the location stayed on the app origin, and window.open returned null.
  EXPECT_EQ(*report, json({{"reloaded", false}, {"href", "zovra://app/"}, {"opened", true}}));
  EXPECT_NE(log.find("WRN | Refused navigation to https://example.invalid/elsewhere"), std::string::npos) << log;
}

TEST(ShellWindow, PageLogLinesGoThroughTheShellLogger) {
  WindowHarness harness(R"js(
    const shell = window.__zovraShell;
    shell.logInfo('hidden at the default level');
    shell.invoke('Test', 'raise', []).then(() => {
      shell.logInfo('Starting installation...');
      shell.logError('Installation failed: Halvorine - boom');
      shell.invoke('Test', 'report', [true]);
    });
  )js");
  // The page's first line is sent at the default level and must not appear; raise lowers the level
  // to Info before the next lines.
  harness.bind("raise", [&](const json&) -> zovra::Result<json> {
    harness.waitForContext().setLogLevel(shell::LogLevel::Info);
    return nullptr;
  });
  testing::internal::CaptureStderr();
  harness.run();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("hidden at the default level"), std::string::npos) << log;
  // Page lines come out with the shell's level prefix, each on its own line.
  EXPECT_NE(log.find("INF | Starting installation...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ERR | Installation failed: Halvorine - boom\n"), std::string::npos) << log;
}

TEST(ShellWindow, AboutInformationIsReachableFromTheContextMenuAndTheLookIsDark) {
  WindowHarness harness(R"js(
    window.__zovraShell.invoke('Test', 'openAbout', []).then((found) => window.__zovraShell.invoke('Test', 'report', [found]));
  )js");
  harness.bind("openAbout", [](const json&) -> zovra::Result<json> {
    const std::string id = findWindow(shell_test::kWindowTitle);
    if (id.empty()) return zovra::fail("the window was not found");
    // Right-clicks the middle of the 800x256 window, then picks a context-menu entry with Down and
    // Return; success means a window titled with harness.about's name appears.
    shell_test::commandOutput("xdotool mousemove --window " + id + " 400 128 click 3 && sleep 0.5 && "
                              "xdotool key Down && sleep 0.2 && xdotool key Return");
    const std::string about = findWindow("About Shell Test");
    if (about.empty()) return false;
    // A screenshot of the whole display is saved only when ZOVRA_SCREENSHOT_DIR is set.
    if (const char* dir = std::getenv("ZOVRA_SCREENSHOT_DIR")) {
      shell_test::commandOutput(std::string("import -window root '") + dir + "/about.png'");
    }
    return true;
  });
  // Set before run, which copies it into the shell settings.
  harness.about = {"About Shell Test", "Version 9.8.7"};
  std::atomic<bool> dark{false};
  // The dark-theme setting is read in the shutdown hook, which runs on the test's thread, as the
  // quit test above checks.
  harness.onShutdown = [&](shell::Context&) {
    gboolean prefersDark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefersDark, nullptr);
    dark = prefersDark;
  };
  const auto report = harness.run();
  ASSERT_TRUE(report) << "the page never reported";
  EXPECT_EQ(*report, true) << "no about dialog appeared";
  EXPECT_TRUE(dark);
}
