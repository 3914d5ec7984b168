/*
 * Runs HTTP exchanges on pooled libcurl handles, one hop at a time, on the thread that asks. Each
 * public method wraps its own needs in a HopHandler and passes it to performFollowingRedirects,
 * which applies the key rule, runs performHop and builds the next request while the server
 * redirects. performHop borrows a lane, drives it until the transfer ends, is stopped or falls
 * idle, and gives the lane back. libcurl's callbacks reach the handler through a HopContext, which
 * also carries handler exceptions past the C code.
 */
#include "kit/http/curl_http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "kit/http/api_key_rule.h"
#include "kit/http/cross_origin_auth_stripper.h"
#include "kit/http/idle_timeout.h"
#include "kit/http/line_splitter.h"
#include "kit/http/openai_client_error.h"
#include "kit/http/transport_error.h"

namespace kestrova {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Bounds the idle lanes only, not the transfers under way: a new lane is made whenever none is
// idle.
constexpr size_t kMaxIdleLanes = 16;

// One transfer lane: a multi handle whose connection cache outlives each transfer, and
// the easy handle that runs on it. A lane serves one transfer at a time.
struct Lane {
  // Plain pointers, copied freely: a lane belongs either to the idle list or to the one transfer
  // that acquired it, and only discard frees it.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string origin;
};

// The process-wide pool: idle lanes remembered by the origin they last talked to, and a
// share handle for resolved names and TLS sessions.
class ConnectionPool {
 public:
  ConnectionPool() {
    // performHop asks for the pool before it parses an address or makes a handle, so this global
    // set-up comes ahead of both.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
    // The lock callbacks get the pool back through this pointer, so the pool must outlive every
    // handle that uses the share.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static ConnectionPool& shared() {
    // Made on first use and kept for the life of the process.
    static ConnectionPool* pool = new ConnectionPool();
    return *pool;
  }

  CURLSH* share() const { return share_; }

  // Prefers the lane last used for this origin, since its cache may still hold an open connection,
  // then the most recently released lane of any origin, and makes a new one only when none is
  // idle. The caller must hand the lane back with release.
  Lane acquire(const std::string& origin) {
    {
      std::lock_guard guard(mutex_);
      auto match = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Lane& l) { return l.origin == origin; });
      if (match == idle_.rend() && !idle_.empty()) match = idle_.rbegin();
      if (match != idle_.rend()) {
        Lane lane = *match;
        // erase needs a forward iterator, and base() of a reverse iterator points one element past
        // it. With three idle lanes and a match on the last, next(match).base() is index 2, the
        // match itself.
        idle_.erase(std::next(match).base());
        lane.origin = origin;
        return lane;
      }
    }
    // Made outside the lock, so that other threads can take and return lanes meanwhile.
    Lane lane{curl_multi_init(), curl_easy_init(), origin};
    if (!lane.multi || !lane.easy) {
      discard(lane);
      throw curlError(CURLE_OUT_OF_MEMORY);
    }
    return lane;
  }

  // New arrivals go to the back, so the front is the lane idle for longest. A seventeenth idle
  // lane pushes that one out, and it is closed after the lock is dropped.
  void release(Lane lane) {
    std::optional<Lane> evicted;
    {
      std::lock_guard guard(mutex_);
      idle_.push_back(lane);
      if (idle_.size() > kMaxIdleLanes) {
        evicted = idle_.front();
        idle_.pop_front();
      }
    }
    if (evicted) discard(*evicted);
  }

 private:
  static void discard(Lane& lane) {
    if (lane.easy) curl_easy_cleanup(lane.easy);
    if (lane.multi) curl_multi_cleanup(lane.multi);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ConnectionPool*>(self)->lockFor(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<ConnectionPool*>(self)->lockFor(data).unlock(); }
  // libcurl names the kind of shared data it is about to touch; a mutex for each of the two shared
  // kinds lets name lookups and TLS sessions proceed without blocking each other.
  std::mutex& lockFor(curl_lock_data data) {
    switch (data) {
      case CURL_LOCK_DATA_DNS: return dnsLock_;
      case CURL_LOCK_DATA_SSL_SESSION: return sslLock_;
      default: return shareLock_;
    }
  }

  // Guards idle_ alone. The share handle's mutexes are separate because libcurl takes them from
  // inside a running transfer.
  std::mutex mutex_;
  std::deque<Lane> idle_;
  CURLSH* share_ = nullptr;
  std::mutex dnsLock_, sslLock_, shareLock_;
};

// Owns a libcurl URL handle. Do not copy it: both copies would free the same handle.
struct CurlURL {
  CURLU* handle = curl_url();
  ~CurlURL() { curl_url_cleanup(handle); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string result(text);
    // The text was allocated by libcurl and must go back through its own free function.
    curl_free(text);
    return result;
  }
};

// The pool key of a URL: lower-cased scheme and host with the effective port.
std::string poolOrigin(const std::string& url) {
  CurlURL parsed;
  // An address that does not parse gets the empty key; refusing it is left to the transfer.
  if (curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  // CURLU_DEFAULT_PORT fills in the port the scheme implies, so an https address without a port
  // and one that spells 443 share a key.
  std::string key = parsed.get(CURLUPART_SCHEME).value_or("") + "://" + parsed.get(CURLUPART_HOST).value_or("") + ":" +
                    parsed.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key;
}

// The absolute URL a Location header points to, resolved against the current URL.
std::optional<std::string> resolveLocation(const std::string& current, const std::string& location) {
  CurlURL parsed;
  if (curl_url_set(parsed.handle, CURLUPART_URL, current.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one resolves it as a reference: "/v2" keeps the
  // current scheme, host and port, and an absolute address replaces them.
  if (curl_url_set(parsed.handle, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return parsed.get(CURLUPART_URL);
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// What one exchange (one hop) reports to its owner as it goes.
struct HopHandler {
  // The final head (not an interim 1xx). Return false to stop the transfer.
  std::function<bool(int status, const HTTPHeaders& headers)> onHead;
  // A piece of the body. Return false to stop the transfer.
  std::function<bool(std::string_view piece)> onBody;
};

struct HopOutcome {
  int status = 0;
  HTTPHeaders headers;
  std::string url;
};

// The state one hop's callbacks share. It sits on performHop's stack, and libcurl calls back only
// from within curl_multi_perform on that same thread, so it needs no lock.
struct HopContext {
  CURL* easy = nullptr;
  HopHandler* handler = nullptr;
  HTTPHeaders headers;
  int status = 0;
  bool headDelivered = false;
  bool stoppedByHandler = false;
  std::exception_ptr handlerError;
  IdleTimeout idle{0, SteadyClock::now()};
  curl_off_t lastUploaded = 0;
  curl_off_t lastDownloaded = 0;

  // Only records the stop; the callback must also return a failure value to make libcurl end the
  // transfer. The first error is kept.
  void stop(std::exception_ptr error = nullptr) {
    stoppedByHandler = true;
    if (error && !handlerError) handlerError = error;
  }
};

// Gathers header fields line by line and delivers them at the blank line that ends the final head.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& ctx = *static_cast<HopContext*>(user);
  const size_t length = size * count;
  ctx.idle.noteActivity(SteadyClock::now());
  // Trailer fields after a chunked body belong to no head.
  if (ctx.headDelivered) return length;
  const std::string_view line(data, length);
  // A status line opens a new head, so fields of an earlier interim response are dropped here.
  if (line.starts_with("HTTP/")) {
    ctx.headers = HTTPHeaders();
    return length;
  }
  const std::string text = trimmed(line);
  if (!text.empty()) {
    if (const auto colon = text.find(':'); colon != std::string::npos) {
      ctx.headers.add(trimmed(std::string_view(text).substr(0, colon)), trimmed(std::string_view(text).substr(colon + 1)));
    }
    return length;
  }
  // The blank line that ends a head.
  long status = 0;
  curl_easy_getinfo(ctx.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;
  ctx.status = static_cast<int>(status);
  ctx.headDelivered = true;
  try {
    if (!ctx.handler->onHead(ctx.status, ctx.headers)) {
      ctx.stop();
      // Any count other than the length given makes libcurl end the transfer with
      // CURLE_WRITE_ERROR, which performHop recognizes together with the stop flag.
      return 0;
    }
  } catch (...) {
    // An exception must not unwind through libcurl's C frames. It is kept here and rethrown by
    // performHop.
    ctx.stop(std::current_exception());
    return 0;
  }
  return length;
}

size_t onBodyPiece(char* data, size_t size, size_t count, void* user) {
  auto& ctx = *static_cast<HopContext*>(user);
  const size_t length = size * count;
  ctx.idle.noteActivity(SteadyClock::now());
  try {
    if (!ctx.handler->onBody(std::string_view(data, length))) {
      ctx.stop();
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (...) {
    ctx.stop(std::current_exception());
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// libcurl calls this even when nothing moves, so only a changed counter counts as activity. It is
// also the one callback here that notices upload progress; without it a long upload would look
// idle.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& ctx = *static_cast<HopContext*>(user);
  if (downloaded != ctx.lastDownloaded || uploaded != ctx.lastUploaded) {
    ctx.lastDownloaded = downloaded;
    ctx.lastUploaded = uploaded;
    ctx.idle.noteActivity(SteadyClock::now());
  }
  return 0;
}

void configure(CURL* easy, const HTTPRequest& request, curl_slist* headers, HopContext& ctx) {
  // Clears the previous transfer's options, among them pointers to a header list and context that
  // no longer exist, while the open connections stay.
  curl_easy_reset(easy);
  // An address libcurl refuses (one longer than it takes, for one) fails the exchange here.
  if (const CURLcode set = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()); set != CURLE_OK)
    throw curlError(set);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed in performFollowingRedirects, so that every hop passes the key rule
  // first.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals, which are process-wide and unsuited to transfers on several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, ConnectionPool::shared().share());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ctx);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBodyPiece);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ctx);
  // Progress callbacks are off by default; without this line onProgress would not run.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  const std::string& method = request.method;
  // Never a null pointer: libcurl would then read the body from standard input.
  static const char kNoBody[] = "";
  const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view(kNoBody, 0);
  if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // Changes only the method word that is sent. A PUT with a body is therefore set up as a POST
    // below and goes out as PUT.
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST" || request.body) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // libcurl keeps this pointer and does not copy the bytes, so the request must stay alive and
      // unchanged until the transfer ends.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
  }
}

// Runs one exchange to its end (or until the handler stops it) and reports its head.
HopOutcome performHop(const HTTPRequest& request, const std::stop_token& stop, HopHandler& handler) {
  if (stop.stop_requested()) throw curlError(CURLE_ABORTED_BY_CALLBACK);
  ConnectionPool& pool = ConnectionPool::shared();
  Lane lane = pool.acquire(poolOrigin(request.url));
  // Returns the lane on every way out. The transfer must be off the multi handle by then, which is
  // why the errors below are thrown only after curl_multi_remove_handle.
  struct Release {
    ConnectionPool& pool;
    Lane& lane;
    ~Release() { pool.release(lane); }
  } release{pool, lane};

  curl_slist* headerList = nullptr;
  for (const auto& [name, value] : request.headers.fields()) {
    // libcurl reads "Name:" with nothing after it as an order to leave the header out; "Name;"
    // sends it with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headerList = curl_slist_append(headerList, line.c_str());
  }
  // No "Expect: 100-continue" round trip before large bodies.
  headerList = curl_slist_append(headerList, "Expect:");
  struct FreeHeaders {
    curl_slist* list;
    ~FreeHeaders() { curl_slist_free_all(list); }
  } freeHeaders{headerList};

  HopContext ctx;
  ctx.easy = lane.easy;
  ctx.handler = &handler;
  configure(lane.easy, request, headerList, ctx);

  if (curl_multi_add_handle(lane.multi, lane.easy) != CURLM_OK) throw curlError(CURLE_FAILED_INIT);
  CURLcode result = CURLE_OK;
  {
    // Wakes the poll below from the cancelling thread. Leaving this scope waits for a callback in
    // progress, so no other thread still touches the lane when it is released.
    std::stop_callback wake(stop, [multi = lane.multi] { curl_multi_wakeup(multi); });
    ctx.idle = IdleTimeout(request.timeout, SteadyClock::now());
    for (;;) {
      int running = 0;
      if (curl_multi_perform(lane.multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      bool done = false;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(lane.multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          result = message->data.result;
          done = true;
        }
      }
      // Checked before cancellation and time-out, so a transfer that has just finished keeps its
      // own result.
      if (done) break;
      if (stop.stop_requested()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      const auto now = SteadyClock::now();
      if (ctx.idle.hasExpired(now)) {
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      // The cast drops fractions, so 0.4 ms left would become 0 and the loop would spin; adding 1
      // makes it wait 1 ms. The clamp below caps one wait at a second, after which cancellation
      // and idleness are looked at again.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.idle.remaining(now)).count() + 1;
      curl_multi_poll(lane.multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)), nullptr);
    }
  }
  curl_multi_remove_handle(lane.multi, lane.easy);

  // Comes first because libcurl's own result would say only that a write failed, hiding the
  // handler's reason.
  if (ctx.handlerError) std::rethrow_exception(ctx.handlerError);
  // A handler that asked to stop has what it wanted, so the write error it caused counts as
  // success.
  const bool stoppedHere = ctx.stoppedByHandler && result == CURLE_WRITE_ERROR;
  if (result != CURLE_OK && !stoppedHere) throw curlError(result);

  HopOutcome outcome;
  outcome.status = ctx.status;
  outcome.headers = std::move(ctx.headers);
  char* effective = nullptr;
  // The text belongs to the easy handle, so it is copied into the outcome before the lane goes
  // back.
  curl_easy_getinfo(lane.easy, CURLINFO_EFFECTIVE_URL, &effective);
  outcome.url = effective ? effective : request.url;
  return outcome;
}

// The request of the next hop when the response redirects, else nothing.
std::optional<HTTPRequest> nextHop(const HTTPRequest& started, const HTTPRequest& current, const HopOutcome& outcome) {
  if (!isRedirectStatus(outcome.status)) return std::nullopt;
  const auto location = outcome.headers.value("Location");
  if (!location || location->empty()) return std::nullopt;
  const auto target = resolveLocation(current.url, *location);
  if (!target) return std::nullopt;

  // Built from the current hop, not the first request, so an Authorization header dropped once
  // stays dropped even if the chain returns to the first origin.
  HTTPRequest next = current;
  next.url = *target;
  // A POST answered with 302 becomes a GET, a PUT answered with 302 stays a PUT, and 307 and 308
  // keep method and body.
  const bool becomesGet = (outcome.status == 303 && current.method != "HEAD") ||
                          ((outcome.status == 301 || outcome.status == 302) && current.method == "POST");
  if (becomesGet) {
    next.method = "GET";
    next.body.reset();
    next.headers.remove("Content-Type");
    next.headers.remove("Content-Length");
  }
  return CrossOriginAuthStripper::redirectedRequest(started, std::move(next));
}

// Runs the exchange with its redirects. The handler sees only the final response.
// currentURL, when given, follows the address of the hop under way.
HopOutcome performFollowingRedirects(const HTTPRequest& request, const std::stop_token& stop, HopHandler& handler,
                                     std::string* currentURL = nullptr) {
  HTTPRequest current = request;
  APIKeyRule::enforce(current);
  bool redirecting = false;
  // Hides redirects from the caller's handler: their heads are held back and their bodies read and
  // thrown away.
  HopHandler hop{
      [&](int status, const HTTPHeaders& headers) {
        redirecting = isRedirectStatus(status) && headers.value("Location").value_or("") != "";
        return redirecting || handler.onHead(status, headers);
      },
      [&](std::string_view piece) { return redirecting || handler.onBody(piece); },
  };
  for (int hops = 0;; ++hops) {
    HopOutcome outcome = performHop(current, stop, hop);
    auto next = redirecting ? nextHop(request, current, outcome) : std::nullopt;
    if (!next) {
      if (redirecting) {
        // A redirect that cannot be followed is the final answer; its body was not kept.
        redirecting = false;
        // The exchange is already over, so the handler's wish to go on or stop no longer matters.
        handler.onHead(outcome.status, outcome.headers);
      }
      return outcome;
    }
    // hops equals the redirects followed so far. The sixteenth is still followed; a seventeenth
    // gets here with hops at 16 and throws.
    if (hops == CurlHTTPTransport::kMaxRedirects) {
      throw TransportError(std::string(kCurlErrorDomain), kCurlTooManyRedirects,
                           "The server redirected more than " + std::to_string(CurlHTTPTransport::kMaxRedirects) +
                               " times.");
    }
    current = std::move(*next);
    APIKeyRule::enforce(current);
    // Updated before the next hop starts, so a handler called during that hop sees its address.
    if (currentURL) *currentURL = current.url;
  }
}

}  // namespace

HTTPResult CurlHTTPTransport::data(const HTTPRequest& request, std::stop_token stop) {
  HTTPResult result;
  const std::size_t cap = request.maxBodyBytes;
  auto overSize = [] { return curlError(CURLE_FILESIZE_EXCEEDED); };
  HopHandler handler{
      [&](int, const HTTPHeaders& headers) {
        // A body announced as too long is refused before any of it is read.
        const auto length = headers.value("Content-Length");
        // Nineteen digits always fit an unsigned 64-bit number, so stoull cannot overflow;
        // anything longer counts as too large. A value that is not all digits is passed over, and
        // the check on received bytes decides.
        if (length && !length->empty() && length->find_first_not_of("0123456789") == std::string::npos &&
            (length->size() > 19 || std::stoull(*length) > cap))
          throw overSize();
        return true;
      },
      [&](std::string_view piece) {
        // The body never exceeds cap, so the subtraction cannot wrap. With a cap of 10 and 8 bytes
        // held, a piece of 3 is more than the 2 left and is refused whole.
        if (piece.size() > cap - result.body.size()) throw overSize();
        result.body.append(piece);
        return true;
      },
  };
  HopOutcome outcome = performFollowingRedirects(request, stop, handler);
  result.response = HTTPResponse{outcome.status, std::move(outcome.headers), std::move(outcome.url)};
  return result;
}

// When the sink returns false the exchange ends and this returns normally; an exception from the
// sink reaches the caller.
void CurlHTTPTransport::stream(const HTTPRequest& request, HTTPBodySink& sink, std::stop_token stop) {
  std::string current = request.url;
  HopHandler handler{
      [&](int status, const HTTPHeaders& headers) { return sink.receiveResponse(HTTPResponse{status, headers, current}); },
      [&](std::string_view piece) { return sink.receiveBody(piece); },
  };
  performFollowingRedirects(request, stop, handler, &current);
}

HTTPResponse CurlHTTPTransport::responseHead(const HTTPRequest& request, std::stop_token stop) {
  bool headArrived = false;
  HopHandler handler{
      [&](int, const HTTPHeaders&) {
        headArrived = true;
        return false;  // the body is not read
      },
      [](std::string_view) { return false; },
  };
  HopOutcome outcome = performFollowingRedirects(request, stop, handler);
  // Guards against an exchange that ends without error yet never delivered a head.
  if (!headArrived) throw curlError(CURLE_WEIRD_SERVER_REPLY);
  return HTTPResponse{outcome.status, std::move(outcome.headers), std::move(outcome.url)};
}

// Blocks until the producer has seen a 2xx head or failed, so a refused request throws here
// instead of from the stream. The promise carries that verdict between the two.
TextStream CurlHTTPTransport::lines(const HTTPRequest& request, std::stop_token stop) {
  auto head = std::make_shared<std::promise<void>>();
  std::future<void> headArrived = head->get_future();
  // The request is captured by value and the promise shared because the producer can still be
  // running after this call has returned.
  TextStream stream = TextStream::start([request, head](std::stop_token producerStop, TextStreamSink& sink) {
    // A promise may be settled only once; this flag tells the catch block whether that has
    // happened.
    bool headSettled = false;
    try {
      LineSplitter splitter;
      bool stopped = false;
      int failedStatus = 0;
      HopHandler handler{
          [&](int status, const HTTPHeaders&) {
            if (status < 200 || status > 299) {
              failedStatus = status;
              return false;  // the body is not read
            }
            headSettled = true;
            head->set_value();
            return true;
          },
          [&](std::string_view piece) {
            for (std::string& line : splitter.feed(piece)) {
              if (!sink.yield(std::move(line))) {
                stopped = true;
                return false;
              }
            }
            return true;
          },
      };
      performFollowingRedirects(request, producerStop, handler);
      // Thrown after the exchange, not in the handler; the catch block below passes it to the
      // waiting caller.
      if (failedStatus != 0) throw OpenAIClientError::http(failedStatus);
      if (!headSettled) throw curlError(CURLE_WEIRD_SERVER_REPLY);
      if (stopped) return;
      // Hands on what the splitter still holds once the body has ended.
      for (std::string& line : splitter.finish()) sink.yield(std::move(line));
    } catch (...) {
      // Before the head is settled the caller is still waiting and must get the error, or it would
      // wait forever. Later failures only leave through the rethrow.
      if (!headSettled) head->set_exception(std::current_exception());
      throw;
    }
  });
  {
    // The callback refers to the local stream, so it must be gone before the stream is returned.
    // From then on this stop token no longer affects the stream.
    std::stop_callback cancel(stop, [&stream] { stream.cancel(); });
    headArrived.wait();
  }
  headArrived.get();
  return stream;
}

}  // namespace kestrova
