// The bridge protocol over a fake host: queueing until the page is ready,
// bounded and paced batches with at most two in the page, call replies matched by
// id, listeners, and what happens once the window is gone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/bridge.hpp"

using nlohmann::json;

namespace {

// The fake host records what the bridge asks of it. Drain counts and the last delay are atomic
// because emitting threads may schedule drains while the test thread reads them, and evaluated
// scripts are kept under a mutex.
class FakeHost final : public shell::BridgeHost {
 public:
  void scheduleDrain(std::chrono::milliseconds delay) override {
    ++drainRequests;
    lastDelay = delay;
  }
  void evaluateScript(std::string script) override {
    const std::lock_guard lock(mutex);
    scripts.push_back(std::move(script));
  }
  void quitMainLoop() override { ++quits; }

  // The items of one evaluated batch, read back as JSON.
  json batch(std::size_t index) {
    const std::lock_guard lock(mutex);
    const std::string& script = scripts.at(index);
    const std::string prefix = "window.__zovraShell._receive(";
    EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
    EXPECT_TRUE(script.ends_with(");")) << script;
    // Strips the _receive( prefix and the closing ");" (two characters), then parses the JSON
    // array left between them.
    return json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
  }
  std::size_t batches() {
    const std::lock_guard lock(mutex);
    return scripts.size();
  }

  std::atomic<int> drainRequests{0};
  std::atomic<std::chrono::milliseconds> lastDelay{};
  std::atomic<int> quits{0};
  std::mutex mutex;
  std::vector<std::string> scripts;
};

// Tasks run where they are started, so that each test sees their effect at once.
shell::TaskRunner inlineTasks(std::atomic<int>* started = nullptr) {
  // The work runs on the calling thread before this returns, and started, when given, counts each
  // task.
  return [started](std::function<void()> work) {
    if (started) ++*started;
    work();
  };
}

struct BridgeFixture : testing::Test {
  void SetUp() override {
    shell::BoundObject app{"App", {}};
    app.methods.emplace_back("Add", [](const json& args) -> zovra::Result<json> {
      // Non-numeric arguments make get throw a json type_error, which the reply test expects as
      // "App.Add failed: …".
      return args.at(0).get<std::int64_t>() + args.at(1).get<std::int64_t>();
    });
    app.methods.emplace_back("Fail", [](const json&) -> zovra::Result<json> {
      return zovra::fail("failed to show success dialog", zovra::Error("no display"));
    });
    // The logger's sink appends each formatted line to log under logMutex, since tasks may log
    // from other threads.
    bridge = shell::Bridge::create({std::move(app)}, inlineTasks(&tasks),
                                   std::make_shared<shell::ConsoleLogger>([this](std::string_view line) {
                                     const std::lock_guard lock(logMutex);
                                     log += line;
                                   }));
    bridge->attach(&host);
  }

  void pageReady() { bridge->handlePageMessage(R"({"type":"ready"})"); }

  FakeHost host;
  std::atomic<int> tasks{0};
  std::mutex logMutex;
  std::string log;
  std::shared_ptr<shell::Bridge> bridge;
};

TEST_F(BridgeFixture, HoldsEventsUntilThePageIsReadyThenSendsThemInOneBatch) {
  bridge->emit("progress", shell::Payload{{"name", std::string("Pimbrasco")}, {"progress", std::int64_t{0}}});
  bridge->emit("progress", shell::Payload{{"name", std::string("Halvorine")}, {"progress", 90.0}});
  bridge->emit("close", std::nullopt);
  // No drain is scheduled while the page is not ready.
  EXPECT_EQ(host.drainRequests, 0);
  bridge->drain();
  EXPECT_EQ(host.batches(), 0u) << "nothing may reach a page that is not ready";

  pageReady();
  // Becoming ready schedules exactly one drain for all the queued events.
  EXPECT_EQ(host.drainRequests, 1);
  bridge->drain();
  ASSERT_EQ(host.batches(), 1u);
  // Each item is ["e", name, payload], or ["e", name] when there is no payload.
  EXPECT_EQ(host.batch(0), json::parse(R"([
    ["e", "progress", {"name": "Pimbrasco", "progress": 0}],
    ["e", "progress", {"name": "Halvorine", "progress": 90.0}],
    ["e", "close"]
  ])"));
  // JSON equality treats 90 and 90.0 as equal, so only the raw script text shows that the float
  // stayed a float.
  EXPECT_NE(host.scripts[0].find("\"progress\":90.0"), std::string::npos) << "a floating value must stay floating";
}

TEST_F(BridgeFixture, PacesATrickleToOneBatchAFrameButLetsABacklogGoAtOnce) {
  pageReady();
  bridge->emit("tick", shell::Payload{{"i", std::int64_t{0}}});
  EXPECT_EQ(host.lastDelay.load().count(), 0) << "the first batch goes at once";
  bridge->drain();
  // batchDone acknowledges the batch, as the page does once it has handled one.
  bridge->batchDone();

  bridge->emit("tick", shell::Payload{{"i", std::int64_t{1}}});
  const auto delay = host.lastDelay.load();
  EXPECT_GT(delay.count(), 0) << "a batch right after another waits for the next frame";
  EXPECT_LE(delay, shell::Bridge::kBatchInterval);
  bridge->drain();
  bridge->batchDone();

  // 2 × kMaxBatchItems + 1 events are more than one batch holds, so a full batch is waiting.
  for (std::size_t i = 0; i < 2 * shell::Bridge::kMaxBatchItems + 1; ++i) {
    bridge->emit("tick", shell::Payload{{"i", static_cast<std::int64_t>(i)}});
  }
  bridge->drain();
  EXPECT_EQ(host.lastDelay.load().count(), 0) << "a full batch still waiting is not held back";
}

TEST_F(BridgeFixture, KeepsAtMostTwoBoundedBatchesInThePage) {
  pageReady();
  constexpr std::size_t kMax = shell::Bridge::kMaxBatchItems;
  const std::size_t total = 2 * kMax + 5;
  for (std::size_t i = 0; i < total; ++i) bridge->emit("tick", shell::Payload{{"i", static_cast<std::int64_t>(i)}});
  // Emits after the first one do not schedule again while a drain is already pending.
  EXPECT_EQ(host.drainRequests, 1) << "one pending drain is enough, however many events wait";

  bridge->drain();
  // With one batch in the page there is room for a second, so draining immediately schedules
  // another drain.
  EXPECT_EQ(host.drainRequests, 2) << "a second batch may follow at once";
  bridge->drain();
  ASSERT_EQ(host.batches(), 2u);
  EXPECT_EQ(host.batch(0).size(), kMax);
  EXPECT_EQ(host.batch(1).size(), kMax);
  bridge->emit("tick", shell::Payload{{"i", static_cast<std::int64_t>(total)}});
  bridge->drain();
  // Two unacknowledged batches fill the page, so a new event neither sends nor schedules.
  EXPECT_EQ(host.drainRequests, 2) << "no third batch while two are in the page";
  EXPECT_EQ(host.batches(), 2u);

  bridge->batchDone();
  // The acknowledgement frees a slot and schedules a drain for the five leftovers plus the new
  // event.
  EXPECT_EQ(host.drainRequests, 3);
  bridge->drain();
  ASSERT_EQ(host.batches(), 3u);
  std::int64_t expected = 0;
  for (std::size_t b = 0; b < 3; ++b) {
    // Across the three batches the sequence numbers run 0, 1, 2, … with no gap or reordering.
    for (const auto& item : host.batch(b)) ASSERT_EQ(item[2]["i"], expected++) << "batch " << b;
  }
  EXPECT_EQ(expected, static_cast<std::int64_t>(total) + 1);
  EXPECT_EQ(bridge->queuedItems(), 0u);
}

TEST_F(BridgeFixture, LargePayloadsAlsoBoundABatch) {
  pageReady();
  // Each payload is 300 KiB, so the byte limit rather than the item limit cuts the first batch at
  // four of the five.
  const std::string big(300 * 1024, 'x');
  for (int i = 0; i < 5; ++i) bridge->emit("big", shell::Payload{{"text", big}});
  bridge->drain();
  ASSERT_EQ(host.batches(), 1u);
  EXPECT_EQ(host.batch(0).size(), 4u);
}

TEST_F(BridgeFixture, RepliesAreMatchedToCallsById) {
  pageReady();
  struct Case {
    const char* message;
    const char* reply;
  };
  // A reply is ["r", id, ok, result], and on failure the result is the error text.
  const Case cases[] = {
      {R"({"type":"call","id":7,"object":"App","method":"Add","args":[2,3]})", R"(["r",7,true,5])"},
      {R"({"type":"call","id":8,"object":"App","method":"Fail","args":[]})",
       R"(["r",8,false,"failed to show success dialog: no display"])"},
      {R"({"type":"call","id":9,"object":"App","method":"Missing"})", R"(["r",9,false,"no bound method App.Missing"])"},
      {R"({"type":"call","id":10,"object":"App","method":"Add","args":["a"]})",
       R"(["r",10,false,"App.Add failed: [json.exception.type_error.302] type must be number, but is string"])"},
  };
  for (const auto& c : cases) {
    bridge->handlePageMessage(c.message);
    bridge->drain();
    // Acknowledging each batch keeps the page below its two-batch limit, so the next reply can be
    // sent.
    bridge->batchDone();
    ASSERT_GT(host.batches(), 0u);
    // The newest batch must hold only this call's reply.
    EXPECT_EQ(host.batch(host.batches() - 1), json::array({json::parse(c.reply)})) << c.message;
  }
}

TEST_F(BridgeFixture, MalformedMessagesAreIgnored) {
  pageReady();
  bridge->logger().setLevel(shell::LogLevel::Warning);
  // These are, in turn: not JSON, not an object, a call without an id, a call with a non-numeric
  // id, and an unknown type.
  for (const char* message : {"not json", "[1,2]", R"({"type":"call","object":"App","method":"Add"})",
                              R"({"type":"call","id":"x","object":"App","method":"Add"})", R"({"type":"other"})"}) {
    bridge->handlePageMessage(message);
  }
  EXPECT_EQ(bridge->queuedItems(), 0u);
  // None of them starts a task.
  EXPECT_EQ(tasks, 0);
  EXPECT_NE(log.find("WRN | Ignored a malformed message from the page"), std::string::npos) << log;
}

TEST_F(BridgeFixture, PageEventsReachListenersEachOnATaskOfItsOwn) {
  std::vector<json> seen;
  auto off = bridge->subscribe("frontend:log", [&](const json& args) { seen.push_back(args); });
  bridge->subscribe("frontend:log", [&](const json& args) { seen.push_back(args); });
  bridge->handlePageMessage(R"({"type":"emit","name":"frontend:log","args":[{"level":"info","context":"c","message":"m"}]})");
  // Each of the two listeners runs in its own task.
  EXPECT_EQ(tasks, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], json::parse(R"([{"level":"info","context":"c","message":"m"}])"));

  // Only the first listener is removed, so the next event adds one entry, not two.
  off();
  bridge->handlePageMessage(R"({"type":"emit","name":"frontend:log"})");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], json::array()) << "an event without data reaches listeners as an empty list";
}

TEST_F(BridgeFixture, BackEndEventsAlsoReachBackEndListeners) {
  std::vector<json> seen;
  bridge->subscribe("progress", [&](const json& args) { seen.push_back(args); });
  bridge->subscribe("close", [&](const json& args) { seen.push_back(args); });
  // Back-end listeners hear back-end events even though the page never said ready. Each payload
  // arrives as the first element of an argument list.
  bridge->emit("progress", shell::Payload{{"progress", 90.0}});
  bridge->emit("close", std::nullopt);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0][0]["progress"].is_number_float());
  EXPECT_EQ(seen[1], json::array());
}

TEST_F(BridgeFixture, PageLogLinesAndQuit) {
  // The level is not yet set to Info, so this line is not written.
  bridge->handlePageMessage(R"({"type":"log","level":"info","text":"hidden by default"})");
  bridge->logger().setLevel(shell::LogLevel::Info);
  bridge->handlePageMessage(R"({"type":"log","level":"info","text":"Starting installation..."})");
  bridge->handlePageMessage(R"({"type":"log","level":"error","text":"Installation failed: Halvorine - boom"})");
  // Each page log line is written as a three-letter level tag, " | ", the text and a newline.
  EXPECT_EQ(log, "INF | Starting installation...\nERR | Installation failed: Halvorine - boom\n");
  bridge->handlePageMessage(R"({"type":"quit"})");
  EXPECT_EQ(host.quits, 1);
}

TEST_F(BridgeFixture, ANewDocumentMustSayReadyAgain) {
  pageReady();
  // A new page load clears readiness, so events wait again until the next ready.
  bridge->pageLoadStarted();
  bridge->emit("progress", shell::Payload{});
  bridge->drain();
  EXPECT_EQ(host.batches(), 0u);
  pageReady();
  bridge->drain();
  EXPECT_EQ(host.batches(), 1u);
}

TEST_F(BridgeFixture, AfterDetachNothingReachesTheHost) {
  pageReady();
  bridge->emit("progress", shell::Payload{});
  // Detaching drops the queued event. Later emits, quit and drain reach no host.
  bridge->detach();
  bridge->emit("progress", shell::Payload{});
  bridge->quit();
  bridge->drain();
  EXPECT_EQ(host.batches(), 0u);
  EXPECT_EQ(host.quits, 0);
  EXPECT_EQ(bridge->queuedItems(), 0u);
}

// Two emitting threads against a draining UI thread: every event arrives,
// each thread's in its own order.
TEST(BridgeConcurrency, TwoEmittersKeepTheirOrderWhileTheUiThreadDrains) {
  FakeHost host;
  // No bound objects and no logger are given; only emit and drain are exercised.
  auto bridge = shell::Bridge::create({}, inlineTasks());
  bridge->attach(&host);
  bridge->handlePageMessage(R"({"type":"ready"})");
  constexpr std::int64_t kPerThread = 20000;
  std::atomic<int> finished{0};
  {
    auto emitter = [&](std::string name) {
      for (std::int64_t i = 0; i < kPerThread; ++i) bridge->emit("tick", shell::Payload{{"t", name}, {"seq", i}});
      ++finished;
    };
    std::jthread a(emitter, "a"), b(emitter, "b");
    // Each emitter finishes its emits before raising finished, so once both have finished an empty
    // queue means every event has been drained.
    while (finished < 2 || bridge->queuedItems() > 0) {
      bridge->drain();
      bridge->batchDone();
    }
  }
  std::map<std::string, std::int64_t> next{{"a", 0}, {"b", 0}};
  for (std::size_t i = 0; i < host.batches(); ++i) {
    for (const auto& item : host.batch(i)) {
      const std::string t = item[2]["t"];
      // Each item's seq must be the next one expected from its thread, so a lost, duplicated or
      // reordered event fails here.
      ASSERT_EQ(item[2]["seq"], next[t]) << "thread " << t;
      ++next[t];
    }
  }
  EXPECT_EQ(next["a"], kPerThread);
  EXPECT_EQ(next["b"], kPerThread);
}

}  // namespace
