/*
 * Downloads a file into place only after its length and SHA-256 checksum check out. DownloadFile
 * asks getFileSize for the length by HEAD. It then streams the GET body into a scratch file while
 * feeding a WriteCounter for progress and a Sha256 for the digest. The byte count is checked
 * against the HEAD size and the digest against the manifest entry for the named application. Only
 * then is the scratch file renamed to the destination, and any earlier failure removes the scratch
 * file.
 */
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "backend/base/scope_exit.hpp"
#include "backend/events/events.hpp"
#include "backend/logger/logger.hpp"
#include "backend/services/download.hpp"
#include "backend/services/str_cat.hpp"
#include "backend/services/write_counter.hpp"

namespace zovra {

namespace {

constexpr std::size_t kCopyBufferSize = 32 * 1024;
constexpr double kBytesPerMiB = 1024.0 * 1024.0;

// Both requests ask for the bytes as stored, past every cache, so the size
// the HEAD announces is the size the GET delivers.
void setDownloadHeaders(HTTPRequest& request) {
  request.setHeader("Accept-Encoding", "identity");
  request.setHeader("Cache-Control", "no-cache, no-store, must-revalidate");
  request.setHeader("Pragma", "no-cache");
  request.setHeader("Expires", "0");
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(std::span<const std::byte> data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
  // 64 lower-case hexadecimal digits.
  std::string hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
      // Each byte gives two digits, high nibble first: 0x3c becomes "3c".
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 0x0f];
    }
    return hex;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace

Result<std::int64_t> DownloadService::getFileSize(std::string_view url) {
  auto request = newRequest("HEAD", std::string(url));
  if (!request) return fail("failed to create HEAD request", request.error());
  setDownloadHeaders(*request);
  auto response = client_->Do(*request);
  if (!response) return fail("HEAD request failed", response.error());
  ScopeExit closeBody([&] { response->body->close(); });
  if (response->statusCode != 200) {
    return fail(strCat("HEAD request failed: server returned ", response->statusCode));
  }
  // The Content-Length as the client reports it; DownloadFile requires the GET to deliver exactly
  // this many bytes.
  const std::int64_t size = response->contentLength;
  log::Debug("File size from server", "name", url, "size_bytes", size, "size_mb",
             static_cast<double>(size) / kBytesPerMiB);
  return size;
}

Result<void> DownloadService::DownloadFile(std::string_view name, std::string_view url, std::string_view dest) {
  log::Info("Starting download", "name", name, "url", url, "dest", dest);

  auto size = getFileSize(url);
  if (!size) return fail("failed to get file size", size.error());
  log::Info("File size determined", "name", name, "size_bytes", *size, "size_mb",
            static_cast<double>(*size) / kBytesPerMiB);

  auto request = newRequest("GET", std::string(url));
  if (!request) return fail("failed to create GET request", request.error());
  setDownloadHeaders(*request);
  auto response = client_->Do(*request);
  if (!response) return fail("download failed", response.error());
  // Declared before the scratch file's guard, so it runs after it: the
  // response is closed once the scratch file is gone.
  ScopeExit closeBody([&] { response->body->close(); });
  if (response->statusCode != 200) {
    return fail(strCat("download failed: server returned ", response->statusCode));
  }

  auto created = fs_->Create(tempFileName());
  if (!created) return fail("failed to create temp file", created.error());
  std::unique_ptr<File> file = std::move(*created);
  bool closed = false;
  ScopeExit discardScratch([&] {
    if (!closed) (void)file->Close();
    (void)fs_->Remove(file->Name());
  });

  auto info = GetLatestInfo();
  if (!info) return fail("failed to get checksum info", info.error());
  // Any name other than Halvorine's takes the Pimbrasco entry.
  const AppInfo& entry = name == events::kHalvorine ? info->Halvorine : info->Pimbrasco;

  WriteCounter meter;
  // Both Total and size take the HEAD length: Total drives the percentage and remaining time, size
  // the megabyte figure in each event.
  meter.Total = *size;
  meter.Name = std::string(name);
  meter.size = *size;
  meter.emitter = this;
  meter.version = entry.Version;

  Sha256 digest;
  auto buffer = std::make_unique<std::byte[]>(kCopyBufferSize);
  std::int64_t written = 0;
  for (;;) {
    auto n = response->body->read(std::span(buffer.get(), kCopyBufferSize));
    if (!n) return fail("failed to write file", n.error());
    if (*n == 0) break;
    std::span<const std::byte> chunk(buffer.get(), *n);
    meter.Write(chunk);
    auto taken = file->Write(chunk);
    if (!taken) return fail("failed to write file", taken.error());
    if (*taken != chunk.size()) return fail("failed to write file", Error("short write"));
    digest.update(chunk);
    written += static_cast<std::int64_t>(*n);
  }

  // A body that ends early or runs long fails here, for example 999 bytes against a HEAD size of
  // 1000.
  if (written != *size) return fail(strCat("incomplete write: wrote ", written, " of ", *size, " bytes"));
  if (auto synced = file->Sync(); !synced) return fail("failed to sync file", synced.error());
  // Set before Close so the guard never closes the file a second time, even if this Close fails.
  closed = true;
  if (auto result = file->Close(); !result) return fail("failed to close file", result.error());

  const std::string actual = digest.hexDigest();
  // This is an exact string comparison, so the manifest checksum must be lower-case hex to match.
  if (actual != entry.SHA256) {
    Emit(ctx_, events::kProgress,
         events::checksumFailureProgress(name, strCat("Checksum validation failed: expected ", entry.SHA256, ", got ", actual)));
    return fail(strCat("checksum validation failed: expected ", entry.SHA256, ", got ", actual));
  }

  // After a successful rename, the guard's Remove finds nothing at the scratch name and its error
  // is ignored. rename(2) works only within one filesystem; the callers shown put both paths in
  // the temporary directory.
  if (std::rename(file->Name().c_str(), std::string(dest).c_str()) != 0) {
    return fail("failed to move file to destination",
                Error(strCat("rename ", file->Name(), " ", dest, ": ", std::strerror(errno))));
  }
  return {};
}

}  // namespace zovra
