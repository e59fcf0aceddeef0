// One download, timed, in one of two ways:
//
//   zovra-download-bench service URL DEST CA_FILE MANIFEST_URL NAME
//       DownloadService::DownloadFile with the real client (given the CA),
//       a progress meter and an emitter that only counts events.
//   zovra-download-bench bare URL DEST CA_FILE
//       The plain one-pass loop: libcurl, write(2), SHA-256. No meter, no
//       events, no log: what one thread can do here.
//
// Prints one line: mode, bytes, seconds, MiB/s, events, peak RSS in KiB.

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "backend/services/curl_http_client.hpp"
#include "backend/services/download.hpp"

namespace {

// Counts each Emit call and drops its payload. The counter is atomic so emits from any thread the
// service uses are counted, and main reads it once DownloadFile has returned.
class CountingEmitter final : public zovra::EventEmitter {
 public:
  void Emit(shell::Context*, std::string_view, shell::Payload) override { ++count; }
  std::atomic<long> count{0};
};

// On Linux ru_maxrss is already in kilobytes, so it is printed unchanged. If getrusage fails, the
// zeroed struct gives 0.
long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// State that libcurl hands back to bareWrite through CURLOPT_WRITEDATA: the output descriptor, the
// running SHA-256 context, the bytes taken so far, and whether a write failed.
struct Bare {
  int fd = -1;
  EVP_MD_CTX* sha = nullptr;
  long long bytes = 0;
  bool failed = false;
};

// libcurl write callback. It writes the whole chunk, looping on short writes, and only then hashes
// and counts it. Returning 0 instead of size*count makes libcurl abort the transfer, and failed
// lets runBare tell a local write failure apart from a network one.
size_t bareWrite(char* data, size_t size, size_t count, void* self) {
  auto* b = static_cast<Bare*>(self);
  size_t n = size * count;
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(b->fd, data + done, n - done);
    // Any error or a zero-byte write ends the transfer at once.
    if (w <= 0) {
      b->failed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  EVP_DigestUpdate(b->sha, data, n);
  b->bytes += static_cast<long long>(n);
  return n;
}

int runBare(const std::string& url, const std::string& dest, const std::string& caFile, long long& bytes) {
  Bare b;
  b.fd = ::open(dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  b.sha = EVP_MD_CTX_new();
  EVP_DigestInit_ex(b.sha, EVP_sha256(), nullptr);
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  // An empty proxy string turns proxy use off, even when proxy environment variables are set, so
  // the timing covers the direct connection.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &bareWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &b);
  CURLcode rc = curl_easy_perform(easy);
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(easy);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The digest is finished so that the hashing cost is complete, but its value is never printed.
  EVP_DigestFinal_ex(b.sha, digest, &len);
  EVP_MD_CTX_free(b.sha);
  ::fsync(b.fd);
  ::close(b.fd);
  // The byte count is passed out even when the download failed.
  bytes = b.bytes;
  // Only status 200 counts as success. Redirects are not followed here, so a 3xx response also
  // fails.
  if (rc != CURLE_OK || code != 200 || b.failed) {
    std::fprintf(stderr, "bare download failed: %s (status %ld)\n", curl_easy_strerror(rc), code);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // The argument count must match the mode exactly: 7 for service, 5 for bare.
  if (!((mode == "service" && argc == 7) || (mode == "bare" && argc == 5))) {
    std::fprintf(stderr,
                 "usage: %s service URL DEST CA_FILE MANIFEST_URL NAME\n"
                 "       %s bare URL DEST CA_FILE\n",
                 argv[0], argv[0]);
    return 2;
  }
  const std::string url = argv[2], dest = argv[3], caFile = argv[4];
  // Global init happens once, before either mode creates an easy handle.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  long long bytes = 0;
  long events = 0;
  // The timed span also covers building the service and its client, not only the transfer.
  const auto start = std::chrono::steady_clock::now();
  if (mode == "bare") {
    if (runBare(url, dest, caFile, bytes) != 0) return 1;
  } else {
    auto emitter = std::make_shared<CountingEmitter>();
    zovra::DownloadService service(
        nullptr, emitter,
        std::make_shared<zovra::CurlHTTPClient>(
            zovra::CurlClientSettings{.timeout = std::chrono::seconds(600), .probe = false, .caFile = caFile}),
        std::make_shared<zovra::osFS>(), nullptr, argv[5]);
    auto result = service.DownloadFile(argv[6], url, dest);
    if (!result) {
      std::fprintf(stderr, "download failed: %s\n", result.error().what().c_str());
      return 1;
    }
    struct stat st{};
    // In service mode the byte count is the size of the file on disk after the call, or 0 if stat
    // fails.
    bytes = ::stat(dest.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    events = emitter->count.load();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s bytes=%lld seconds=%.3f mib_per_s=%.1f events=%ld peak_rss_kib=%ld\n", mode.c_str(), bytes, seconds,
              static_cast<double>(bytes) / 1048576.0 / seconds, events, peakRssKiB());
  return 0;
}
