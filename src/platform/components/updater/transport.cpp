#include "platform/components/updater/transport.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/os/error.hpp"
#include "platform/os/fs.hpp"

namespace orvo::platform::components::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

Result<CurlHandle> make_handle(const std::string& url, const TransportOptions& options,
                               char* error_buffer) {
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return Err{std::string("libcurl: ") + curl_easy_strerror(init)};
  CurlHandle handle(curl_easy_init());
  if (!handle) return Err{"libcurl could not make a transfer"};
  CURL* h = handle.get();
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  // Trust comes from the build alone: this file, no CA folder, no native
  // store, and no proxy from http_proxy / https_proxy / all_proxy.
  set(CURLOPT_CAINFO, options.ca_file.c_str());
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY, "");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_FAILONERROR, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  set(CURLOPT_USERAGENT, "orvo-updater");
  if (!ok) return Err{"libcurl refused a transfer setting"};
  return handle;
}

// Why our own callbacks stopped a transfer (takes precedence over curl's
// code, which then only says "write error").
struct Transfer {
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  std::optional<std::string> stopped;
};

std::string describe_failure(CURL* handle, CURLcode code, const char* error_buffer,
                             const Transfer& transfer) {
  if (transfer.stopped) return *transfer.stopped;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: {
      long redirects = 0;
      char* effective = nullptr;
      curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
      curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
      if (redirects > 0) {
        return std::string("the server redirected to a URL that is not https (") +
               (effective != nullptr ? effective : "?") + ")";
      }
      break;
    }
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return std::string("the server's certificate is not trusted (") +
             (error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code)) + ")";
    case CURLE_FILESIZE_EXCEEDED:
      return "the server announced more than the expected " + std::to_string(transfer.limit) +
             " bytes";
    case CURLE_OPERATION_TIMEDOUT:
      if (transfer.received > 0 || error_buffer[0] == '\0' ||
          std::string_view(error_buffer).find("low speed") != std::string_view::npos) {
        return std::string("the transfer stalled or ran out of time (") +
               (error_buffer[0] != '\0' ? error_buffer : "timed out") + ")";
      }
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
      // A connection closed before the announced end (with or without the
      // TLS close alert).
      return "the transfer ended early after " + std::to_string(transfer.received) + " bytes (" +
             (error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code)) + ")";
    case CURLE_HTTP_RETURNED_ERROR: {
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      return "the server answered HTTP " + std::to_string(status);
    }
    default:
      break;
  }
  return error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
}

// Scheme, host and port of a URL, the port filled in when it is the
// scheme's default; `shown` is the host as the URL names it, with a port
// it names.
struct Origin {
  std::string scheme, host, port, shown;
  bool operator==(const Origin& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

std::optional<Origin> origin_of(const char* url) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string copy(text);
    curl_free(text);
    return copy;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  Origin origin{*scheme, *host, *port, *host};
  for (char& c : origin.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto named = part(CURLUPART_PORT, 0)) origin.shown += ":" + *named;
  return origin;
}

struct MemorySink {
  Transfer transfer;
  std::string body;
};

size_t write_memory(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<MemorySink*>(user);
  const std::size_t n = size * count;
  if (sink.transfer.received + n > sink.transfer.limit) {
    sink.transfer.stopped =
        "the answer is larger than " + std::to_string(sink.transfer.limit) + " bytes";
    return 0;
  }
  sink.body.append(data, n);
  sink.transfer.received += n;
  return n;
}

struct FileSink {
  Transfer transfer;
  const os::Handle* file = nullptr;
  const DownloadEvents* events = nullptr;
  CURL* handle = nullptr;
  bool started = false;
};

size_t write_file(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<FileSink*>(user);
  const std::size_t n = size * count;
  if (!sink.started) {
    curl_off_t announced = -1;
    curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0 && static_cast<std::uint64_t>(announced) != sink.transfer.limit) {
      sink.transfer.stopped = "the server announced " + std::to_string(announced) +
                              " bytes, the manifest " + std::to_string(sink.transfer.limit);
      return 0;
    }
    sink.started = true;
    if (sink.events->started) sink.events->started(sink.transfer.limit);
  }
  if (sink.transfer.received + n > sink.transfer.limit) {
    sink.transfer.stopped = "the package is longer than the manifest's " +
                            std::to_string(sink.transfer.limit) + " bytes";
    return 0;
  }
  if (auto written = os::write_all(*sink.file, std::string_view(data, n)); !written) {
    sink.transfer.stopped = "cannot write the package: " + written.error();
    return 0;
  }
  sink.transfer.received += n;
  if (sink.events->chunk) sink.events->chunk(n, sink.transfer.received);
  return n;
}

}  // namespace

Result<std::string> fetch_bounded(const std::string& url, std::size_t max_bytes,
                                  const TransportOptions& options) {
  constexpr const char* kPrefix = "cannot fetch the release manifest: ";
  constexpr int kMaxRedirects = 5;
  const std::optional<Origin> origin = origin_of(url.c_str());
  if (!origin) return Err{kPrefix + ("the address " + url + " is not a URL")};
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto handle = make_handle(url, options, error_buffer);
  if (!handle) return Err{kPrefix + handle.error()};
  MemorySink sink;
  sink.transfer.limit = max_bytes;
  CURL* h = handle->get();
  // Redirects are followed here, one at a time, so that none leaves the
  // configured origin: the manifest is unsigned, and comes from the one
  // endpoint only.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_memory);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  for (int redirects = 0;; ++redirects) {
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK)
      return Err{kPrefix + describe_failure(h, code, error_buffer, sink.transfer)};
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
      return std::move(sink.body);
    }
    const std::optional<Origin> next = origin_of(location);
    if (next && next->scheme != "https") {
      return Err{kPrefix + ("the server redirected to a URL that is not https (" +
                            std::string(location) + ")")};
    }
    if (!next || !(*next == *origin)) {
      return Err{"the release manifest was redirected away from " + origin->shown};
    }
    if (redirects == kMaxRedirects) {
      return Err{kPrefix + ("more than " + std::to_string(kMaxRedirects) + " redirects")};
    }
    const std::string target = location;  // owned by the handle until the next transfer
    if (curl_easy_setopt(h, CURLOPT_URL, target.c_str()) != CURLE_OK) {
      return Err{std::string(kPrefix) + "libcurl refused a transfer setting"};
    }
    sink.body.clear();
    sink.transfer.received = 0;
    error_buffer[0] = '\0';
  }
}

Result<void> download_to_file(const std::string& url, std::uint64_t length,
                              const std::filesystem::path& file, const TransportOptions& options,
                              const DownloadEvents& events) {
  constexpr const char* kPrefix = "cannot download the update: ";
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto handle = make_handle(url, options, error_buffer);
  if (!handle) return Err{kPrefix + handle.error()};
  auto fd = os::create_private_file(file);
  if (!fd) return Err{kPrefix + ("cannot create " + file.string() + ": ") + fd.error()};
  // From here on every failure removes what was written.
  struct Removal {
    const std::filesystem::path& file;
    bool keep = false;
    ~Removal() {
      if (!keep) (void)os::remove_file(file);
    }
  } removal{file};

  FileSink sink;
  sink.transfer.limit = length;
  sink.file = &fd.value();
  sink.events = &events;
  CURL* h = handle->get();
  sink.handle = h;
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(length));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_file);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK)
    return Err{kPrefix + describe_failure(h, code, error_buffer, sink.transfer)};
  if (sink.transfer.received != length) {
    return Err{kPrefix + ("the package is " + std::to_string(sink.transfer.received) +
                          " bytes long, the manifest says " + std::to_string(length))};
  }
  if (auto flushed = os::flush(fd.value()); !flushed) {
    return Err{kPrefix + ("cannot write " + file.string() + ": ") + flushed.error()};
  }
  removal.keep = true;
  return {};
}

}  // namespace orvo::platform::components::updater
