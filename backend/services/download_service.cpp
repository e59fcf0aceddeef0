/*
 * Builds and wires the download service: the first constructor delegates with the build-time
 * manifest URL, Download assembles the libcurl client, real file system and command runner, and
 * Emit forwards events to the injected emitter.
 */
#include <memory>
#include <utility>

#include "backend/logger/logger.hpp"
#include "backend/services/curl_http_client.hpp"
#include "backend/services/download.hpp"

namespace zovra {

DownloadService::DownloadService(shell::Context* ctx, std::shared_ptr<EventEmitter> emitter,
                                 std::shared_ptr<HTTPClient> client, std::shared_ptr<FileSystem> fs,
                                 std::shared_ptr<CommandRunner> cmd)
    : DownloadService(ctx, std::move(emitter), std::move(client), std::move(fs), std::move(cmd), latestInfoURL) {}

DownloadService::DownloadService(shell::Context* ctx, std::shared_ptr<EventEmitter> emitter,
                                 std::shared_ptr<HTTPClient> client, std::shared_ptr<FileSystem> fs,
                                 std::shared_ptr<CommandRunner> cmd, std::string manifestURL)
    : emitter_(std::move(emitter)),
      ctx_(ctx),
      client_(std::move(client)),
      fs_(std::move(fs)),
      cmd_(std::move(cmd)),
      manifestURL_(std::move(manifestURL)) {}

void DownloadService::Emit(shell::Context* ctx, std::string_view name, shell::Payload payload) {
  // With no emitter, events are dropped rather than dereferencing null.
  if (emitter_) emitter_->Emit(ctx, name, std::move(payload));
}

// Any Stat failure, not only a missing path, counts as absent.
bool DownloadService::exists(const std::string& path) { return fs_->Stat(path).has_value(); }

std::unique_ptr<DownloadService> Download(shell::Context* ctx, std::shared_ptr<EventEmitter> emitter) {
  log::Info("Initializing download service");
  return std::make_unique<DownloadService>(ctx, std::move(emitter), std::make_shared<CurlHTTPClient>(),
                                           std::make_shared<osFS>(), std::make_shared<realCommandRunner>());
}

void ShellEmitter::Emit(shell::Context* ctx, std::string_view name, shell::Payload payload) {
  // A null context drops the event.
  if (ctx != nullptr) ctx->emit(name, std::move(payload));
}

}  // namespace zovra
