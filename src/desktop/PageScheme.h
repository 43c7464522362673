#pragma once

#include "bridge/UiResourceProvider.h"

#include <memory>
#include <string>
#include <webkit2/webkit2.h>

namespace quorvale::desktop
{

// Serves the page's files to a web context as quorvale://app/<path>: the bytes from the resource
// provider, their MIME type, and a strict Content-Security-Policy on every answer, so the page can
// reach no other origin (WebKit's navigation policy never sees a page's fetches). Missing files
// answer 404. Message thread only.
class PageScheme
{
public:
    static constexpr const char* kScheme = "quorvale";
    static constexpr const char* kHost = "app";
    static constexpr const char* kRootUri = "quorvale://app/";

    // Registers the scheme on `context` (a context of its own: a scheme is registered once per
    // context) and marks it secure for that context's security manager.
    PageScheme(WebKitWebContext* context, const bridge::UiResourceProvider& pages);
    // Requests that arrive afterwards answer 404; the provider may then be destroyed.
    ~PageScheme();
    PageScheme(const PageScheme&) = delete;
    PageScheme& operator=(const PageScheme&) = delete;

    // The headers every answer carries.
    static std::string contentSecurityPolicy();

    struct Source;

private:
    std::shared_ptr<Source> source;
};

} // namespace quorvale::desktop
