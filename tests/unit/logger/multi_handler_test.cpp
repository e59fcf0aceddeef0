/*
 * Tests multiHandler, the fan-out that passes one record to several handlers, and how the JSON and
 * text outputs derive preset attributes and groups. FakeHandler stands in for an output: it
 * filters by a minimum level, records each message it handles, can be set to fail, and extends a
 * trail text on each derivation. multiHandler reports a level enabled if any handler wants it, and
 * hands each record in order to the enabled handlers until one fails. Deriving builds a new
 * fan-out from derived copies and leaves the original as it was.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/logger/json_output.hpp"
#include "backend/logger/multi_handler.hpp"
#include "backend/logger/text_output.hpp"
#include "capture_sink.hpp"

namespace zovra::log {
namespace {

using testing::CaptureSink;
using testing::fixedTime;

// Records what reaches it and how it was derived.
class FakeHandler final : public Handler {
 public:
  // derivedAs is the trail of earlier WithAttrs and WithGroup calls; each derived copy passes it
  // on, extended.
  FakeHandler(Level minLevel, bool fails, std::string derivedAs = {})
      : minLevel_(minLevel), fails_(fails), derivation(std::move(derivedAs)) {}

  bool Enabled(Level level) const override { return level >= minLevel_; }
  zovra::Result<void> Handle(const Record& record) const override {
    // The message is recorded before failing, so a failing handler still shows one handled record.
    handled.push_back(record.message);
    if (fails_) return zovra::fail("sink failed");
    return {};
  }
  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
    // Only the first attribute's key goes into the trail.
    return std::make_shared<FakeHandler>(minLevel_, fails_, derivation + "+attrs:" + attrs.at(0).key);
  }
  HandlerPtr WithGroup(std::string name) const override {
    return std::make_shared<FakeHandler>(minLevel_, fails_, derivation + "+group:" + name);
  }

  // mutable because Handle is const yet must record what it saw.
  mutable std::vector<std::string> handled;
  Level minLevel_;
  bool fails_;
  std::string derivation;
};

// A record at the fixed test time with the given level and message and no attributes.
Record record(Level level, std::string message) { return Record{fixedTime(), level, std::move(message), {}}; }

TEST(MultiHandler, EnabledWhenAnyHandlerIsEnabled) {
  auto debug = std::make_shared<FakeHandler>(Level::Debug, false);
  auto error = std::make_shared<FakeHandler>(Level::Error, false);

  // One enabled handler is enough, wherever it sits in the list.
  EXPECT_TRUE(multiHandler({error, debug}).Enabled(Level::Debug));
  EXPECT_FALSE(multiHandler({error}).Enabled(Level::Info));
  EXPECT_TRUE(multiHandler({error}).Enabled(Level::Error));
  // An empty fan-out is enabled for no level.
  EXPECT_FALSE(multiHandler({}).Enabled(Level::Error));
}

TEST(MultiHandler, HandsTheRecordOnlyToHandlersEnabledForItsLevel) {
  auto info = std::make_shared<FakeHandler>(Level::Info, false);
  auto error = std::make_shared<FakeHandler>(Level::Error, false);
  multiHandler fanOut({info, error});

  EXPECT_TRUE(fanOut.Handle(record(Level::Info, "i")).has_value());
  EXPECT_TRUE(fanOut.Handle(record(Level::Error, "e")).has_value());

  EXPECT_EQ(info->handled, (std::vector<std::string>{"i", "e"}));
  // The error handler sees only the error record because each handler's Enabled is checked before
  // the record is handed over.
  EXPECT_EQ(error->handled, std::vector<std::string>{"e"});
}

TEST(MultiHandler, StopsAtTheFirstFailingHandler) {
  auto first = std::make_shared<FakeHandler>(Level::Info, false);
  auto failing = std::make_shared<FakeHandler>(Level::Info, true);
  auto after = std::make_shared<FakeHandler>(Level::Info, false);

  // The failing handler's error comes back unchanged, and the handler after it never receives the
  // record.
  const auto handled = multiHandler({first, failing, after}).Handle(record(Level::Info, "r"));

  ASSERT_FALSE(handled.has_value());
  EXPECT_EQ(handled.error().what(), "sink failed");
  EXPECT_EQ(first->handled.size(), 1u);
  EXPECT_EQ(failing->handled.size(), 1u);
  EXPECT_TRUE(after->handled.empty());
}

TEST(MultiHandler, DerivesEveryHandlerInOrderAndLeavesItselfUnchanged) {
  auto a = std::make_shared<FakeHandler>(Level::Info, false, "a");
  auto b = std::make_shared<FakeHandler>(Level::Info, false, "b");
  const multiHandler original({a, b});

  const auto withAttrs = original.WithAttrs({{"app", std::string("halvorine")}});
  // WithAttrs returns a HandlerPtr, so it is cast back to multiHandler to reach WithGroup and, on
  // the result, the handlers member.
  const auto withGroup = std::dynamic_pointer_cast<const multiHandler>(withAttrs)->WithGroup("req");
  const auto& derived = std::dynamic_pointer_cast<const multiHandler>(withGroup)->handlers;

  ASSERT_EQ(derived.size(), 2u);
  // Each trail reads attrs then group, so every handler was derived, in the order the calls were
  // made.
  EXPECT_EQ(std::dynamic_pointer_cast<const FakeHandler>(derived[0])->derivation, "a+attrs:app+group:req");
  EXPECT_EQ(std::dynamic_pointer_cast<const FakeHandler>(derived[1])->derivation, "b+attrs:app+group:req");
  ASSERT_EQ(original.handlers.size(), 2u);
  // original still holds the very same a and b pointers, so deriving did not alter it.
  EXPECT_EQ(original.handlers[0], a);
  EXPECT_EQ(original.handlers[1], b);
}

// Derived outputs: attributes fixed in advance come first, a group nests
// the keys after it, and a group with nothing in it is left out.
TEST(DerivedOutputs, PresetAttributesAndGroupsInBothFormats) {
  auto fileSink = std::make_shared<CaptureSink>();
  auto consoleSink = std::make_shared<CaptureSink>();
  const auto file = makeJSONOutput(fileSink);
  const auto console = makeTextOutput(consoleSink);
  const std::vector<Attr> preset{{"app", std::string("halvorine")}};

  const Record withAttrs{fixedTime(), Level::Info, "Response", {{"status_code", std::int64_t{200}}}};
  const Record bare{fixedTime(), Level::Info, "Bare", {}};
  for (const auto& output : {file, console}) {
    // Preset attributes sit at top level before the group, and record attributes go under req: a
    // nested object in JSON and a req. prefix in text.
    ASSERT_TRUE(output->WithAttrs(preset)->WithGroup("req")->Handle(withAttrs).has_value());
    // With no record attributes the req group is left out entirely instead of being written empty.
    ASSERT_TRUE(output->WithAttrs(preset)->WithGroup("req")->Handle(bare).has_value());
    // A group with an empty name adds nothing, so the line matches an underived output.
    ASSERT_TRUE(output->WithGroup("")->Handle(bare).has_value());
  }

  EXPECT_EQ(fileSink->writes(),
            (std::vector<std::string>{
                R"({"time":"2026-03-01T09:05:07.12Z","level":"INFO","msg":"Response","app":"halvorine",)"
                R"("req":{"status_code":200}})"
                "\n",
                R"({"time":"2026-03-01T09:05:07.12Z","level":"INFO","msg":"Bare","app":"halvorine"})"
                "\n",
                R"({"time":"2026-03-01T09:05:07.12Z","level":"INFO","msg":"Bare"})"
                "\n"}));
  EXPECT_EQ(consoleSink->writes(),
            (std::vector<std::string>{
                "time=2026-03-01T09:05:07.120Z level=INFO msg=Response app=halvorine req.status_code=200\n",
                "time=2026-03-01T09:05:07.120Z level=INFO msg=Bare app=halvorine\n",
                "time=2026-03-01T09:05:07.120Z level=INFO msg=Bare\n"}));
}

TEST(DerivedOutputs, NestedGroupsWithAttributesAtEachDepth) {
  auto sink = std::make_shared<CaptureSink>();
  // Each WithAttrs lands at the depth of the groups opened before it: a goes under outer, b under
  // outer.inner, and the record's own c joins b at the innermost level.
  const auto output = makeJSONOutput(sink)
                          ->WithGroup("outer")
                          ->WithAttrs({{"a", std::int64_t{1}}})
                          ->WithGroup("inner")
                          ->WithAttrs({{"b", std::int64_t{2}}});
  ASSERT_TRUE(output->Handle(Record{fixedTime(), Level::Error, "M", {{"c", std::int64_t{3}}}}).has_value());
  EXPECT_EQ(sink->writes().at(0),
            R"({"time":"2026-03-01T09:05:07.12Z","level":"ERROR","msg":"M","outer":{"a":1,"inner":{"b":2,"c":3}}})"
            "\n");
}

}  // namespace
}  // namespace zovra::log
