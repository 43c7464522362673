/*
 * Answers WebKit's custom-scheme requests from the resource provider. serve checks the method and
 * address, the provider supplies the bytes and MIME type, and finish wraps them in a response
 * carrying fixed security and no-store headers. The registration holds its own heap shared_ptr to
 * Source, which WebKit frees through releaseSource, so Source can outlive PageScheme. The
 * destructor only clears the provider pointer.
 */
#include "PageScheme.h"

#include "bridge/BrowserModePage.h"

#include <cstring>
#include <libsoup/soup.h>
#include <optional>

namespace quorvale::desktop
{

struct PageScheme::Source
{
    const bridge::UiResourceProvider* pages = nullptr;
};

namespace
{
// Text-like types gain a UTF-8 charset, so text/html becomes "text/html; charset=utf-8", while
// image/png passes through unchanged.
std::string contentTypeFor(const std::string& mimeType)
{
    if (mimeType.starts_with("text/") || mimeType == "application/json" || mimeType == "image/svg+xml")
        return mimeType + "; charset=utf-8";
    return mimeType;
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& mimeType)
{
    // The size is read before the body is copied into GBytes. The stream holds the bytes and the
    // response holds the stream, so each local reference is dropped right after it is handed over.
    const auto size = static_cast<gint64>(body.size());
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, mimeType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", contentTypeFor(mimeType).c_str());
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 PageScheme::contentSecurityPolicy().c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void notFound(WebKitURISchemeRequest* request)
{
    finish(request, 404, "Not Found", "Not Found\n", "text/plain");
}

// The decoded path of a quorvale://app/… address; nothing for any other host.
std::optional<std::string> pagePath(const char* uri)
{
    // The address is parsed with the path still percent-encoded and then unescaped once, so
    // /a%20b.css yields "/a b.css".
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr)
        return std::nullopt;
    std::optional<std::string> path;
    const char* host = g_uri_get_host(parsed);
    if (host != nullptr && std::strcmp(host, PageScheme::kHost) == 0)
    {
        gchar* decoded = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
        if (decoded != nullptr)
            path = decoded;
        g_free(decoded);
    }
    g_uri_unref(parsed);
    return path;
}

void serve(WebKitURISchemeRequest* request, gpointer data)
{
    // `data` is the heap shared_ptr handed over at registration.
    const auto& source = **static_cast<std::shared_ptr<PageScheme::Source>*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A request that reports no method is treated as allowed; any method other than GET or HEAD
    // answers 405.
    if (method != nullptr && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
    {
        finish(request, 405, "Method Not Allowed", "Method Not Allowed\n", "text/plain");
        return;
    }
    const auto path = pagePath(webkit_uri_scheme_request_get_uri(request));
    // A cleared provider (after destruction), another host or an unparsable address each answer
    // 404.
    if (source.pages == nullptr || !path)
    {
        notFound(request);
        return;
    }
    auto resource = source.pages->getResource(*path);
    if (!resource)
    {
        notFound(request);
        return;
    }
    finish(request, 200, "OK", std::move(resource->data), resource->mimeType);
}

void releaseSource(gpointer data)
{
    delete static_cast<std::shared_ptr<PageScheme::Source>*>(data);
}
} // namespace

PageScheme::PageScheme(WebKitWebContext* context, const bridge::UiResourceProvider& pages)
    : source(std::make_shared<Source>())
{
    source->pages = &pages;
    // WebKit keeps its own shared_ptr copy and frees it with releaseSource, so Source stays valid
    // for any request that arrives later.
    webkit_web_context_register_uri_scheme(context, kScheme, serve, new std::shared_ptr<Source>(source),
                                           releaseSource);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    // Module scripts are fetched in CORS mode; the page's own scheme must allow that.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

PageScheme::~PageScheme()
{
    // Cleared rather than freed, so later requests answer 404 instead of reaching a destroyed
    // provider.
    source->pages = nullptr;
}

std::string PageScheme::contentSecurityPolicy()
{
    return bridge::contentSecurityPolicy("");
}

} // namespace quorvale::desktop
