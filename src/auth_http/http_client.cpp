#include "auth_http/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "shell/text.hpp"

namespace auth_http {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(CurlList& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

struct Transfer {
  HttpResponse response;
  std::stop_token stop;
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  bool reader_failed = false;
};

// A body reader's answer in libcurl's terms.
std::size_t read_with(const std::function<std::size_t(char*, std::size_t)>& reader, Transfer& transfer, char* buffer,
                      std::size_t room) {
  const std::size_t wrote = reader(buffer, room);
  if (wrote == kBodyReaderFailed) {
    transfer.reader_failed = true;
    return CURL_READFUNC_ABORT;
  }
  return wrote;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return read_with(transfer->request->body_reader, *transfer, buffer, size * count);
}

struct PartReader {
  Transfer* transfer;
  const FormPart* part;
};

std::size_t on_part_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<PartReader*>(user);
  return read_with(reader->part->reader, *reader->transfer, buffer, size * count);
}

// The request's form as libcurl's MIME structure; nothing when it could not be built.
std::unique_ptr<curl_mime, MimeDeleter> build_form(CURL* h, const std::vector<FormPart>& form, Transfer& transfer,
                                                   std::vector<PartReader>& readers) {
  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(h));
  if (!mime) return nullptr;
  readers.reserve(form.size());
  for (const auto& part : form) {
    curl_mimepart* p = curl_mime_addpart(mime.get());
    if (p == nullptr || curl_mime_name(p, part.name.c_str()) != CURLE_OK) return nullptr;
    CURLcode rc = CURLE_OK;
    if (part.reader) {
      readers.push_back(PartReader{&transfer, &part});
      rc = curl_mime_data_cb(p, static_cast<curl_off_t>(part.length), on_part_read, nullptr, nullptr, &readers.back());
    } else {
      rc = curl_mime_data(p, part.data.data(), part.data.size());
    }
    if (rc == CURLE_OK && part.file_name) rc = curl_mime_filename(p, part.file_name->c_str());
    if (rc == CURLE_OK && part.content_type) rc = curl_mime_type(p, part.content_type->c_str());
    if (rc != CURLE_OK) return nullptr;
  }
  return mime;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  const auto& sink = transfer->request->body_sink;
  if (!sink) {
    transfer->response.body.append(data, total);
    return total;
  }
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return total;  // an error page is not what the sink waits for
  curl_off_t length = -1;
  curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  const auto announced = length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
  return sink(std::string_view(data, total), announced) ? total : 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& headers = static_cast<Transfer*>(user)->response.headers;
  std::string_view line(data, size * count);
  // Each response of a redirect chain starts with its status line.
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(shell::trim_line(line.substr(colon + 1))));
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

bool is_valid_header_name(std::string_view name) { return shell::is_http_token(name); }

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

HttpRequest& HttpRequest::set_header(std::string name, std::string value, bool sensitive) {
  if (!build_error && !is_valid_header_name(name)) {
    build_error = fmt::format("invalid HTTP header name `{}`", shell::valid_utf8(name));
  } else if (!build_error && !is_valid_header_value(value)) {
    build_error = fmt::format("invalid HTTP header value for `{}`", name);
  }
  std::erase_if(headers, [&](const HttpHeader& h) { return shell::equals_ignoring_case(h.name, name); });
  headers.push_back(HttpHeader{std::move(name), std::move(value), sensitive});
  return *this;
}

HttpRequest& HttpRequest::merge_headers(const std::vector<HttpHeader>& more) {
  for (const auto& h : more) set_header(h.name, h.value, h.sensitive);
  return *this;
}

HttpRequest& HttpRequest::set_json_body(const shell::Json& json) {
  body = json.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
  return set_header("Content-Type", "application/json");
}

const HttpHeader* HttpRequest::header(std::string_view name) const {
  const auto it = std::find_if(headers.begin(), headers.end(),
                               [&](const HttpHeader& h) { return shell::equals_ignoring_case(h.name, name); });
  return it == headers.end() ? nullptr : &*it;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (shell::equals_ignoring_case(n, name)) return v;
  }
  return std::nullopt;
}

struct HttpClient::Impl {
  HttpClientOptions options;
  std::unique_ptr<CURL, CurlDeleter> handle;
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  init_curl_once();
  impl_->options = options;
  impl_->handle.reset(curl_easy_init());
}

HttpClient::~HttpClient() = default;

bool HttpClient::usable() const { return impl_->handle != nullptr; }

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request, std::stop_token stop) {
  if (request.build_error) return std::unexpected(*request.build_error);
  CURL* h = impl_->handle.get();
  if (h == nullptr) return std::unexpected(std::string("the HTTP client could not be created"));
  // libcurl would read the address only up to the NUL: another address.
  if (request.url.find('\0') != std::string::npos) {
    return std::unexpected(std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)));
  }
  // Keeps the connection cache of earlier sends, drops their options.
  curl_easy_reset(h);

  Transfer transfer;
  transfer.stop = std::move(stop);
  transfer.request = &request;
  transfer.easy = h;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CurlList headers;
  for (const auto& header : request.headers) {
    // "Name;" is libcurl's form for a header with an empty value.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append(headers, line)) return std::unexpected(std::string("out of memory"));
  }
  // No implicit form content type on POST (a multipart body keeps the library's,
  // which names the boundary) and no 100-continue round trip.
  if (request.form.empty() && request.header("Content-Type") == nullptr && !append(headers, "Content-Type:")) {
    return std::unexpected(std::string("out of memory"));
  }
  if (!append(headers, "Expect:")) return std::unexpected(std::string("out of memory"));
  if (request.omit_accept && request.header("Accept") == nullptr && !append(headers, "Accept:")) {
    return std::unexpected(std::string("out of memory"));
  }

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (impl_->options.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->options.connect_timeout.count()));
  }
  if (const auto limit = request.timeout ? request.timeout : impl_->options.request_timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));
  }
  if (const auto& slow = request.low_speed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, slow->bytes_per_second);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(slow->window.count()));
  }
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  std::vector<PartReader> part_readers;
  std::unique_ptr<curl_mime, MimeDeleter> form;
  if (!request.form.empty()) {
    form = build_form(h, request.form, transfer, part_readers);
    if (!form) return std::unexpected(std::string("the multipart body could not be built"));
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
  } else if (request.body_reader) {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_length));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    // Larger pieces than the 64 KiB default: fewer calls for a streamed body.
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
  } else if (request.body || request.method == "POST") {
    // libcurl reads the body in place during the transfer.
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_ABORTED_BY_CALLBACK && !transfer.reader_failed) {
    return std::unexpected(std::string("request cancelled"));
  }
  if (code != CURLE_OK) {
    return std::unexpected(error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

}  // namespace auth_http
