/*
 * Performs HTTP exchanges over libcurl, each on its own easy and multi handle driven from the
 * caller's thread. Do builds a Transfer for each hop, starts it, and drives it until the final
 * response's headers are parsed. It follows redirects by resolving Location against the current
 * URL, up to kMaxRedirects, and refuses any that leave https. A final response moves its Transfer
 * into a CurlBody, so later reads resume the same multi handle. Body bytes go straight into the
 * reader's buffer, overflow is kept in spill_, and the transfer pauses while no buffer has room.
 * All hops share one deadline fixed at the start of Do.
 */
#include "backend/services/curl_http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include "backend/services/str_cat.hpp"
#include <mutex>
#include <utility>
#include <vector>

namespace zovra {

namespace {

using Clock = std::chrono::steady_clock;

// call_once runs curl_global_init once per process however many clients are constructed, and
// concurrent constructors wait until it has finished.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Strips spaces and tabs at the front, and also CR and LF at the back, because header lines reach
// onHeader still ending in CRLF; a blank line becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// HTTP/2 status lines carry no reason phrase; fill in the usual ones.
std::string_view reasonPhrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // An unlisted code gives an empty phrase, and headerLine then uses the bare number as status
    // text, e.g. "418".
    default: return "";
  }
}

// Only these codes are followed; any other 3xx, such as 300, is returned to the caller even when
// it carries a Location.
bool isFollowedRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Returns -1 ("not announced") when the header is absent or is not a whole non-negative decimal: "
// 12 " trims to 12, but "12abc" and "-5" both give -1. Only the first value counts when the header
// repeats.
std::int64_t parseContentLength(const HeaderMap& headers) {
  auto it = headers.find("Content-Length");
  if (it == headers.end() || it->second.empty()) return -1;
  std::string_view text = trim(it->second.front());
  std::int64_t value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
  return value;
}

// A parsed URL, owned.
class UrlHandle {
 public:
  UrlHandle() : url_(curl_url()) {}
  ~UrlHandle() { curl_url_cleanup(url_); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so schemeOf can name e.g. "ftp" in Do's error.
  // Setting a relative URL on a handle that already holds one resolves it against that base, which
  // redirectTarget relies on.
  CURLUcode set(const std::string& text) {
    return curl_url_set(url_, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  // Any failure, including a part the URL lacks, yields an empty string; curl's allocated copy is
  // freed once copied.
  std::string get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(url_, part, &out, 0) != CURLUE_OK || out == nullptr) return {};
    std::string text(out);
    curl_free(out);
    return text;
  }

 private:
  CURLU* url_;
};

std::string lowerCase(std::string s) {
  // Goes through unsigned char because std::tolower on a negative char value is undefined.
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// One request on one connection: the easy handle, the multi handle that
// drives it, and the state that curl's callbacks fill in.
class Transfer {
 public:
  // curlMessage treats a non-empty errorText_ as curl's own message, so it must start empty.
  // Either handle may be null; start reports that and release skips it.
  Transfer() : easy_(curl_easy_init()), multi_(curl_multi_init()) { errorText_[0] = '\0'; }
  ~Transfer() { release(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // method_ and url_ are stored first so even the early failures name the request. remaining is
  // what is left of Do's deadline for this hop; zero or less fails without contacting the server.
  Result<void> start(const HTTPRequest& request, const CurlClientSettings& settings,
                     std::chrono::milliseconds remaining) {
    method_ = request.method;
    url_ = request.url;
    if (easy_ == nullptr || multi_ == nullptr) return fail(describe("cannot create a transfer handle"));
    if (remaining.count() <= 0) return fail(describe("time limit exceeded before the request was sent"));

    bool acceptSet = false;
    // Each value of a repeated header becomes its own line. The Accept check ignores case, so a
    // caller's "accept" also stops the empty override below.
    for (const auto& [name, values] : request.headers) {
      if (lowerCase(name) == "accept") acceptSet = true;
      for (const auto& value : values) {
        // "Name;" is how curl is told to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headerList_ = curl_slist_append(headerList_, line.c_str());
      }
    }
    // curl would otherwise add "Accept: */*" of its own.
    if (!acceptSet) headerList_ = curl_slist_append(headerList_, "Accept:");

    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // curl keeps pointers to errorText_ and, through the callback data, to this object, so the
    // Transfer must keep one address while the handle lives; Do and CurlBody hold it behind a
    // unique_ptr.
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_.data());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // Bytes arrive exactly as served: digests and sizes are taken over them.
    curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // A proxy's answer to CONNECT must not pass for the server's response.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // One overall limit; curl's own 300 s connect limit must not cut in first.
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));
    if (!settings.caFile.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, settings.caFile.c_str());
    if (!settings.probe) {
      curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
      // An empty proxy overrides every *_proxy variable of the environment.
      curl_easy_setopt(easy_, CURLOPT_PROXY, "");
      curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    }

    // HEAD sets NOBODY so curl expects no body; HTTPGET selects plain GET; any other method goes
    // out verbatim through CUSTOMREQUEST, with no request body.
    if (request.method == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail(describe("cannot start the transfer"));
    // Set only after a successful add, so release removes the easy handle from the multi handle
    // only when it was really added.
    added_ = true;
    return {};
  }

  // Runs the exchange until the final response's headers are in.
  Result<void> awaitHeaders() {
    // Stops once headersDone_ turns true or the transfer ends. A transfer ending before a final
    // header block, e.g. on a timeout, fails with method and URL prefixed.
    drive([this] { return headersDone_; });
    if (headersDone_) return {};
    return fail(transferError(true));
  }

  // Fills buffer with the next body bytes; 0 at the end of the body.
  Result<std::size_t> read(std::span<std::byte> buffer) {
    // After close every read fails instead of touching freed handles.
    if (released_) return fail("read on closed response body");
    if (buffer.empty()) return std::size_t{0};
    // Bytes spilled by an earlier bodyChunk are served first, without driving curl, so order is
    // kept: with 10 spilled bytes and a 4-byte buffer, reads return 4, 4 and 2 before curl
    // resumes.
    if (spillPos_ < spill_.size()) {
      std::size_t n = std::min(buffer.size(), spill_.size() - spillPos_);
      std::memcpy(buffer.data(), spill_.data() + spillPos_, n);
      spillPos_ += n;
      if (spillPos_ == spill_.size()) {
        spill_.clear();
        spillPos_ = 0;
      }
      return n;
    }
    // Once the transfer has finished and the spill is empty, every read gives end of body or the
    // stored error.
    if (done_) return finish();

    // target_ points at the caller's buffer only during this call and is reset to null below, so
    // callbacks between reads pause rather than write into a stale buffer.
    target_ = buffer.data();
    room_ = buffer.size();
    filled_ = 0;
    if (paused_) {
      paused_ = false;
      // Hands the data held back at the pause to onBody, into target_.
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    // Waits for at least one byte or the end; topUp then adds what curl can deliver without
    // blocking.
    drive([this] { return filled_ > 0; });
    topUp();
    std::size_t filled = filled_;
    target_ = nullptr;
    room_ = filled_ = 0;
    // Zero here means the transfer ended, since with room left it pauses only when full; finish
    // turns that into end of body or an error.
    if (filled > 0) return filled;
    return finish();
  }

  // Repeat calls do nothing. The easy handle leaves the multi handle before either is cleaned up,
  // and the header list is freed only after the easy handle that refers to it.
  void release() {
    if (released_) return;
    released_ = true;
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    curl_slist_free_all(headerList_);
    easy_ = nullptr;
    multi_ = nullptr;
    headerList_ = nullptr;
    spill_ = {};
  }

  int statusCode() const { return statusCode_; }
  const std::string& statusText() const { return statusText_; }
  HeaderMap& headers() { return headers_; }

 private:
  // Alternates curl_multi_perform with a poll of up to 1000 ms until ready() holds, the transfer
  // completes or it pauses; a paused transfer makes no progress, so control must go back to read
  // to resume it.
  template <class Ready>
  void drive(Ready ready) {
    while (!ready() && !done_) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) {
        // A multi-level failure is recorded as a failed completion, with the multi error text
        // placed in errorText_ for curlMessage.
        markDone(CURLE_FAILED_INIT);
        std::snprintf(errorText_.data(), errorText_.size(), "%s", curl_multi_strerror(mc));
        return;
      }
      collectCompletion();
      if (ready() || done_ || paused_) return;
      int events = 0;
      curl_multi_poll(multi_, nullptr, 0, 1000, &events);
    }
  }

  // Adds what has already arrived to a partly filled buffer, without waiting:
  // fewer, fuller chunks for the caller when the data comes fast, and no
  // delay when it trickles.
  void topUp() {
    // Stops as soon as one perform adds nothing, so it never waits on the network: a 64 KiB buffer
    // holding 16 KiB takes chunks curl already has until it is full, which pauses, or nothing more
    // comes.
    while (filled_ > 0 && filled_ < room_ && !paused_ && !done_) {
      const std::size_t before = filled_;
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) return;
      collectCompletion();
      if (filled_ == before) return;
    }
  }

  // Drains every queued message; only the DONE message for this easy handle matters, and it
  // carries the final CURLcode.
  void collectCompletion() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) markDone(msg->data.result);
    }
  }

  void markDone(CURLcode result) {
    done_ = true;
    result_ = result;
  }

  // A clean finish reads as end of body; a failure such as a timeout mid-body becomes an error
  // without the request prefix.
  Result<std::size_t> finish() {
    if (result_ == CURLE_OK) return std::size_t{0};
    return fail(transferError(false));
  }

  // Prefers curl's detailed error buffer. A transfer that completed without error but with no
  // final headers counts as malformed; one that never completed gives "no response".
  std::string curlMessage() const {
    if (errorText_[0] != '\0') return std::string(trim(errorText_.data()));
    if (!done_) return "no response";
    return result_ == CURLE_OK ? "malformed response" : curl_easy_strerror(result_);
  }

  std::string transferError(bool withRequest) const {
    return withRequest ? describe(curlMessage()) : curlMessage();
  }

  std::string describe(std::string_view what) const { return strCat(method_, " \"", url_, "\": ", what); }

  // Returns the full byte count given, since a different value makes curl abort the transfer.
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t n = size * count;
    t->headerLine(std::string_view(data, n));
    return n;
  }

  void headerLine(std::string_view line) {
    // Lines after the final header block are trailers; they are not kept.
    if (headersDone_) return;
    // Each status line starts a fresh block, so only the last block, the one after any 1xx
    // responses, keeps its headers.
    if (line.starts_with("HTTP/")) {
      headers_.clear();
      statusCode_ = 0;
      // "HTTP/1.1 200 OK": the code after the version, then the reason.
      const auto space = line.find(' ');
      std::string_view rest = trim(space == std::string_view::npos ? std::string_view{} : line.substr(space + 1));
      // If no number parses, statusCode_ stays 0, the block never counts as final, and
      // awaitHeaders ends with "malformed response".
      std::from_chars(rest.data(), rest.data() + rest.size(), statusCode_);
      // Assumes a three-digit code: "200 OK" gives "OK"; for "HTTP/2 200" rest is "200" and the
      // phrase comes from reasonPhrase.
      std::string_view reason = rest.size() > 3 ? trim(rest.substr(3)) : std::string_view{};
      if (reason.empty()) reason = reasonPhrase(statusCode_);
      statusText_ = reason.empty() ? std::to_string(statusCode_) : strCat(statusCode_, " ", reason);
      return;
    }
    if (trim(line).empty()) {
      // An informational (1xx) block is followed by the real one.
      if (statusCode_ >= 200) headersDone_ = true;
      return;
    }
    auto colon = line.find(':');
    // Lines without a colon are skipped. Names are canonicalised, so find("Location") also matches
    // a lower-case "location".
    if (colon == std::string_view::npos) return;
    headers_[canonicalHeaderName(trim(line.substr(0, colon)))].emplace_back(trim(line.substr(colon + 1)));
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->bodyChunk(data, size * count);
  }

  // Copies straight into the reader's buffer. What does not fit is kept in
  // spill_; once the buffer is full the transfer pauses, so curl holds the
  // rest instead of us.
  std::size_t bodyChunk(const char* data, std::size_t n) {
    // Returning CURL_WRITEFUNC_PAUSE makes curl keep this same chunk and deliver it again after
    // CURLPAUSE_CONT, so nothing is lost while no buffer is set or the buffer is full.
    if (target_ == nullptr || filled_ == room_) {
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    std::size_t take = std::min(n, room_ - filled_);
    std::memcpy(target_ + filled_, data, take);
    filled_ += take;
    // Returning n, not take, tells curl the whole chunk was consumed: a 16 KiB chunk into a 4 KiB
    // buffer leaves 12 KiB in spill_ for the next read.
    if (take < n) {
      auto* rest = reinterpret_cast<const std::byte*>(data) + take;
      spill_.insert(spill_.end(), rest, rest + (n - take));
    }
    return n;
  }

  CURL* easy_;
  CURLM* multi_;
  curl_slist* headerList_ = nullptr;
  std::array<char, CURL_ERROR_SIZE> errorText_{};
  std::string method_;
  std::string url_;
  bool added_ = false;
  bool released_ = false;

  int statusCode_ = 0;
  std::string statusText_;
  HeaderMap headers_;
  // Set at the blank line closing the first block whose status is 200 or above; later header
  // callbacks are then ignored.
  bool headersDone_ = false;

  std::byte* target_ = nullptr;
  std::size_t room_ = 0;
  std::size_t filled_ = 0;
  std::vector<std::byte> spill_;
  std::size_t spillPos_ = 0;
  // True while curl holds a chunk back; read clears it and resumes the transfer.
  bool paused_ = false;

  // Set once by markDone, from curl's DONE message or a multi failure; result_ then holds the
  // outcome.
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
};

// Owns the Transfer so the handles live as long as the body; destroying the body closes it.
class CurlBody final : public ResponseBody {
 public:
  explicit CurlBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  ~CurlBody() override { close(); }
  Result<std::size_t> read(std::span<std::byte> buffer) override { return transfer_->read(buffer); }
  void close() override { transfer_->release(); }

 private:
  std::unique_ptr<Transfer> transfer_;
};

// Where a redirect leads, resolved against the URL that answered it.
Result<std::string> redirectTarget(const std::string& from, const std::string& location) {
  UrlHandle url;
  if (url.set(from) != CURLUE_OK || url.set(location) != CURLUE_OK) {
    return fail(strCat("invalid redirect location \"", location, "\""));
  }
  return url.get(CURLUPART_URL);
}

std::string schemeOf(const std::string& text) {
  UrlHandle url;
  if (url.set(text) != CURLUE_OK) return {};
  return lowerCase(url.get(CURLUPART_SCHEME));
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
  auto valid = [](unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; };
  // Only token characters qualify; anything else, e.g. a space, returns the name untouched.
  if (name.empty() || !std::ranges::all_of(name, valid)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    // A hyphen makes the next character upper case: "x-REQUEST-id" becomes "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

CurlHTTPClient::CurlHTTPClient(CurlClientSettings settings) : settings_(std::move(settings)) {
  initialiseCurlOnce();
}

Result<HTTPResponse> CurlHTTPClient::Do(const HTTPRequest& request) {
  // The deadline is fixed once, so each hop gets what is left: with 600 s and a first hop taking 1
  // s, the next transfer starts with about 599000 ms.
  const auto deadline = Clock::now() + settings_.timeout;
  // A copy, so method and URL can change per hop while the caller's request stays as given;
  // headers carry over to every hop.
  HTTPRequest hop = request;
  for (int redirects = 0;; ++redirects) {
    std::string scheme = schemeOf(hop.url);
    if (scheme != "http" && scheme != "https") {
      return fail(strCat(hop.method, " \"", hop.url, "\": unsupported protocol scheme \"", scheme, "\""));
    }
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto transfer = std::make_unique<Transfer>();
    if (auto started = transfer->start(hop, settings_, remaining); !started) return std::unexpected(started.error());
    if (auto headers = transfer->awaitHeaders(); !headers) return std::unexpected(headers.error());

    int code = transfer->statusCode();
    auto location = transfer->headers().find("Location");
    // A redirect code without a usable Location is returned to the caller as an ordinary response.
    if (isFollowedRedirect(code) && location != transfer->headers().end() && !location->second.empty() &&
        !location->second.front().empty()) {
      // redirects counts hops already followed, so ten redirects are followed and the eleventh
      // fails, naming the original request.
      if (redirects == kMaxRedirects) {
        return fail(strCat(request.method, " \"", request.url, "\": stopped after ", kMaxRedirects, " redirects"));
      }
      auto next = redirectTarget(hop.url, location->second.front());
      if (!next) return fail(strCat(hop.method, " \"", hop.url, "\""), next.error());
      // A redirect must never take a secured exchange onto plain HTTP.
      if (scheme == "https" && schemeOf(*next) != "https") {
        return fail(strCat(hop.method, " \"", hop.url, "\": refusing redirect from https to \"", *next, "\""));
      }
      // 301, 302 and 303 turn any method other than GET or HEAD into GET; 307 and 308 keep the
      // method, and HEAD always stays HEAD.
      if (code != 307 && code != 308 && hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
      hop.url = std::move(*next);
      continue;  // the redirect's own body is dropped with its transfer
    }

    HTTPResponse response;
    response.statusCode = code;
    // Status text and headers are taken out before the transfer moves into the body.
    response.status = transfer->statusText();
    response.headers = std::move(transfer->headers());
    response.contentLength = parseContentLength(response.headers);
    response.body = std::make_unique<CurlBody>(std::move(transfer));
    return response;
  }
}

}  // namespace zovra
