// The application scheme (the compiled-in page table) and the asset scheme (files of the
// private preview folder only, with byte ranges; the newest preview from memory).
#include "schemes.h"

#include <libsoup/soup.h>

#include <memory>
#include <utility>

#include "app.h"
#include "asset_file.h"
#include "bytes_stream.h"
#include "rules.h"

namespace velmora_desktop {

namespace {

// What a request gets back, built first and sent by finish. The defaults describe a successful
// text answer; once `shared` is set, `body` is ignored.
struct Answer {
  int status = 200;
  std::string reason = "OK";
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  // In place of `body`: a part of bytes held elsewhere (the newest preview), not copied.
  std::shared_ptr<const velmora_shell::PictureBytes> shared;
  // The part of `shared` to send. body_bytes does not check it against the size, so whoever fills
  // it in must keep it within the bytes.
  size_t shared_first = 0, shared_length = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Bytes that `owner` keeps alive, let go of when the last reference to the bytes goes.
template <class T>
GBytes* owned_bytes(std::unique_ptr<T> owner, const void* data, size_t size) {
  // `data` must point into what `owner` holds. Ownership passes to the GBytes through release(),
  // and the free function takes it back into a unique_ptr to delete it.
  return g_bytes_new_with_free_func(
      data, size, [](gpointer kept) { const std::unique_ptr<T> owner(static_cast<T*>(kept)); },
      owner.release());
}

// The answer's body as bytes, without a copy.
GBytes* body_bytes(Answer& answer) {
  // Empties the answer's body or `shared`, so it can be called only once for an answer.
  if (answer.shared) {
    // The address is taken before the move below leaves `answer.shared` null. The moved shared_ptr
    // keeps the picture alive even if the application drops its own copy meanwhile.
    const uint8_t* first = answer.shared->data() + answer.shared_first;
    return owned_bytes(std::make_unique<std::shared_ptr<const velmora_shell::PictureBytes>>(
                           std::move(answer.shared)),
                       first, answer.shared_length);
  }
  // The string is moved to the heap before its data pointer is taken: a short string holds its
  // characters inside the object, so an earlier pointer would not follow the move.
  auto body = std::make_unique<std::string>(std::move(answer.body));
  const void* data = body->data();
  const size_t size = body->size();
  return owned_bytes(std::move(body), data, size);
}

void finish(WebKitURISchemeRequest* request, Answer answer) {
  g_autoptr(GBytes) bytes = body_bytes(answer);
  // Read from the bytes, as `answer.body` has been moved out by now. For a partial answer this is
  // the length of the range, not of the file.
  const gsize size = g_bytes_get_size(bytes);
  GRef<GInputStream> stream(bytes_stream_new(bytes));
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  // The response takes these headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The content type stays the default plain text, which suits the short message.
Answer failure(int status, const char* reason, std::string text) {
  Answer a;
  a.status = status;
  a.reason = reason;
  a.body = std::move(text);
  return a;
}

}  // namespace

namespace {

// Opens the file first, since the kept preview is looked up by the resolved path and size, and the
// range is measured against that size. The bytes then come from memory when a preview is kept, or
// else from the open file.
Answer asset_answer(App& app, WebKitURISchemeRequest* request) {
  AssetFile file = open_asset(webkit_uri_scheme_request_get_uri(request));
  if (!file.ok()) return failure(file.status, file.reason, file.text);
  const std::string& real_file = file.real_path;
  const uint64_t size = file.size;
  // The newest preview, as it was written, saves reading the file back.
  auto kept = app.kept_preview(real_file, size);

  const char* range_header = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
      headers != nullptr) {
    range_header = soup_message_headers_get_one(headers, "Range");
  }
  // A missing header becomes "", which parse_range answers with the whole file.
  RangeAnswer range = parse_range(range_header != nullptr ? range_header : "", size);

  Answer a;
  a.content_type = content_type_for(real_file);
  a.headers.emplace_back("Accept-Ranges", "bytes");
  if (range.kind == RangeKind::Unsatisfiable) {
    Answer refused = failure(416, "Range Not Satisfiable", "");
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  uint64_t first = 0, length = size;
  if (range.kind == RangeKind::Partial) {
    first = range.range.first;
    // Both ends are inclusive: 0 to 99 is 100 bytes.
    length = range.range.last - range.range.first + 1;
    a.status = 206;
    a.reason = "Partial Content";
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                                std::to_string(range.range.last) + "/" +
                                                std::to_string(size));
  }
  if (kept) {
    a.shared = std::move(kept);
    a.shared_first = static_cast<size_t>(first);
    a.shared_length = static_cast<size_t>(length);
    // Once the whole picture is handed out, the application's copy is let go, while `a.shared`
    // still holds the bytes for this answer. After a partial answer it stays for the ranges that
    // may follow.
    if (range.kind != RangeKind::Partial) app.drop_kept_preview(real_file);
    return a;
  }
  // A failed read returns a new answer, so the 206 status and range headers set above are not sent
  // with the error.
  if (!read_asset(file, first, static_cast<size_t>(length), a.body))
    return failure(500, "Internal Server Error", "cannot read the file");
  return a;
}

}  // namespace

void serve_app_request(App& app, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null address becomes "", which lacks the origin and so ends in the 404 below, as do a
  // malformed path, an absent table and an unknown key.
  auto path = uri_path(uri != nullptr ? uri : "", kAppOrigin);
  auto key = path ? page_key(*path) : std::nullopt;
  std::optional<std::string> bytes;
  if (key && app.context().pages) bytes = app.context().pages->lookup(*key);
  if (!bytes) {
    finish(request, failure(404, "Not Found", "not in the page table"));
    return;
  }
  Answer a;
  // Taken from the key rather than the address, so a request for "/" is typed as "/index.html".
  a.content_type = content_type_for(*key);
  a.body = std::move(*bytes);
  finish(request, std::move(a));
}

void serve_asset_request(App& app, WebKitURISchemeRequest* request) {
  Answer a = asset_answer(app, request);
  // The pages' own origin may read every answer, refusals included.
  a.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  // Scripts reading across origins see only a few basic response headers unless others are named
  // here, and the asset scheme is another origin than the pages'.
  a.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
  finish(request, std::move(a));
}

}  // namespace velmora_desktop
