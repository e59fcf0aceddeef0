/*
 * Serves the embedded page files to WebKit under a custom URI scheme. registerPageScheme puts the
 * file list and root into a heap PageFiles and registers the scheme, marking it secure and
 * CORS-enabled. The web context frees that PageFiles through the destroy callback.
 * servePageRequest answers each request from it. A URI that isPageUri rejects, or any response
 * whose status is not 200, becomes a plain-text 404. Every reply carries the same four
 * security-related headers.
 */
#include "shell/gtk/page_scheme.hpp"

#include <string>
#include <utility>

#include "shell/core/page_routes.hpp"

namespace shell::gtk {
namespace {

// Context shared by every request of the scheme: the span borrows the embedded file table, while
// root is an owned copy.
struct PageFiles {
  std::span<const EmbeddedFile> files;
  std::string root;
};

void servePageRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto* page = static_cast<const PageFiles*>(data);
  PageResponse response;
  // When isPageUri rejects the URI, the default-constructed response is kept and counts as found
  // only if its status is 200.
  if (isPageUri(webkit_uri_scheme_request_get_uri(request))) {
    response = resolvePageRequest(page->files, page->root, webkit_uri_scheme_request_get_path(request));
  }
  const bool found = response.status == 200;
  const std::string_view body = found ? response.body : std::string_view("Not Found");
  // The embedded bytes live as long as the program, so the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(reply, found ? 200 : 404, found ? "OK" : "Not Found");
  const std::string contentType(found ? response.contentType : std::string_view("text/plain; charset=utf-8"));
  webkit_uri_scheme_response_set_content_type(reply, contentType.c_str());
  // The content type is set on the reply and again among the header set, so both carry the same
  // value.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  // Once the request is finished with the reply, this function drops its own references to the
  // reply and the stream.
  g_object_unref(reply);
  g_object_unref(stream);
}

}  // namespace

void registerPageScheme(WebKitWebContext* context, std::span<const EmbeddedFile> files, std::string root) {
  const std::string scheme(kPageScheme);
  // The destroy lambda deletes the PageFiles when the context lets go of the scheme, so each
  // registration owns exactly one allocation.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), servePageRequest, new PageFiles{files, std::move(root)},
      [](gpointer data) { delete static_cast<PageFiles*>(data); });
  // Registering the scheme as secure lets its pages count as a secure context, and CORS-enabled
  // allows cross-origin requests to it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::gtk
