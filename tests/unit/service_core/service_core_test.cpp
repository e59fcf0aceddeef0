/*
 * Tests how services reach the shell. DownloadService::Emit must hand the context, name and
 * payload to its emitter as given. ShellEmitter must turn one Emit into one Context::emit carrying
 * the payload. The Download factory must log its start and wire in the given context and emitter.
 * RecordingContext stands in for the shell: it keeps what emit receives, and its other overrides
 * do nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "backend/events/events.hpp"
#include "backend/services/download.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/recording_emitter.hpp"

namespace zovra {
namespace {

// Records what reaches the shell's emit.
class RecordingContext final : public shell::Context {
 public:
  void emit(std::string_view name, std::optional<shell::Payload> payload) override {
    // names and payloads grow together, so equal indexes belong to the same call.
    names.emplace_back(name);
    payloads.push_back(std::move(payload));
  }
  std::function<void()> subscribe(std::string, shell::EventListener) override { return [] {}; }
  Result<std::string> messageDialog(const shell::MessageDialogSettings&) override { return std::string(); }
  void setLogLevel(shell::LogLevel) override {}
  void quit() override {}

  std::vector<std::string> names;
  std::vector<std::optional<shell::Payload>> payloads;
};

TEST(ServiceEmit, ForwardsAllThreeArgumentsUnchanged) {
  // other is not the service's own context, which shows that Emit forwards the context it is given
  // rather than the one it stores.
  RecordingContext ctx, other;
  auto emitter = std::make_shared<testing::RecordingEmitter>();
  DownloadService service(&ctx, emitter, nullptr, nullptr, nullptr);
  const auto payload = events::stepProgress("Pimbrasco", 90, "Installing...", "3.4.5");
  service.Emit(&other, "progress", payload);
  auto got = emitter->events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ctx, &other);
  EXPECT_EQ(got[0].name, "progress");
  EXPECT_EQ(got[0].payload, payload);
  // The context given at construction is still what context() reports.
  EXPECT_EQ(service.context(), &ctx);
}

TEST(ShellEmitter, HandsThePayloadToTheShellAsItsOneDataArgument) {
  RecordingContext ctx;
  ShellEmitter emitter;
  emitter.Emit(&ctx, "complete", events::completePayload("Halvorine"));
  ASSERT_EQ(ctx.names, std::vector<std::string>{"complete"});
  ASSERT_TRUE(ctx.payloads[0].has_value());
  EXPECT_EQ(*ctx.payloads[0], events::completePayload("Halvorine"));
}

TEST(DownloadConstructor, LogsAndWiresTheRealCollaborators) {
  testing::LogCapture logs;
  RecordingContext ctx;
  auto emitter = std::make_shared<testing::RecordingEmitter>();
  auto service = Download(&ctx, emitter);
  ASSERT_NE(service, nullptr);
  auto records = logs.withMessage("Initializing download service");
  ASSERT_EQ(records.size(), 1u);
  // The start-up message carries no attributes.
  EXPECT_TRUE(records[0].attrs.empty());
  EXPECT_EQ(service->context(), &ctx);
  service->Emit(&ctx, "close", {});
  // The given emitter receives the call, so the factory wires it in rather than using one of its
  // own.
  EXPECT_EQ(emitter->size(), 1u);
}

}  // namespace
}  // namespace zovra
