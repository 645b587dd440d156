/*
 * Answers WebKit's requests for the page's own scheme from files in memory. registerPageScheme
 * gives WebKit the serve callback and a heap-allocated SchemeSettings, which WebKit frees through
 * the destroy callback. The settings only point at the policy string, so the caller must keep that
 * string alive for as long as requests can arrive.
 */
#include "shell/page_scheme.h"

#include <libsoup/soup.h>

namespace fernway::shell {
namespace {

struct SchemeSettings {
    PageLookup pages;
    const std::string* contentSecurityPolicy;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* settings = static_cast<const SchemeSettings*>(data);
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    // The lookup runs only for a URI under the page's origin; other URIs end as not found, like an
    // unknown path.
    const PageFile* file = isPageUri(uri) ? settings->pages(webkit_uri_scheme_request_get_path(request)) : nullptr;
    if (file == nullptr) {
        // uri is a view, and %s needs a terminated string. The request does not take over the
        // error, so it is freed below.
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", std::string(uri).c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The files live for the whole process: the stream reads them in place.
    GInputStream* stream = g_memory_input_stream_new_from_data(file->data.data(), file->data.size(), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->data.size()));
    // A terminated copy for the C calls, since contentType is a view.
    const std::string contentType(file->contentType);
    webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers of our own, WebKit reads the type from them, not from set_content_type.
    soup_message_headers_append(headers, "Content-Type", contentType.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", settings->contentSecurityPolicy->c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request and the response hold references of their own, so ours are dropped here.
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

bool isPageUri(std::string_view uri) {
    return uri.starts_with(kPageOrigin) && uri.size() > kPageOrigin.size() && uri[kPageOrigin.size()] == '/';
}

void registerPageScheme(WebKitWebContext* context, PageLookup pages, const std::string& contentSecurityPolicy) {
    auto* settings = new SchemeSettings{pages, &contentSecurityPolicy};
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve, settings,
                                           [](gpointer data) { delete static_cast<SchemeSettings*>(data); });
    // As a secure scheme the page does not count as mixed content, and as a CORS-enabled one it
    // can be the target of CORS requests.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace fernway::shell
