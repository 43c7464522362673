/*
 * Runs a small HTTP server with libsoup on an IPv4 loopback port that the system picks, answering
 * each path from a route table that tests fill in. Every request goes through handleRequest, which
 * counts it, records its Accept and User-Agent headers, and then either answers at once from the
 * route or pauses it and holds a reference until release answers it. The destructor answers any
 * request still waiting with 503. Separate request and answer counts let tests wait for a request
 * to arrive or to be answered.
 */
#include "LoopbackFeed.h"

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvale::testing
{
namespace
{
// The server's C callback gets back the LoopbackFeed that was registered as user data and forwards
// to its member.
void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self)
{
    static_cast<LoopbackFeed*>(self)->handleRequest(message, path);
}
} // namespace

LoopbackFeed::LoopbackFeed()
{
    server = soup_server_new(nullptr, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system choose a free port; the one it chose is read back from the server's
    // URIs after listening.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GError* error = nullptr;
    const bool listening =
        soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!listening)
    {
        g_clear_error(&error);
        throw std::runtime_error("loopback feed could not listen");
    }
    GSList* uris = soup_server_get_uris(server);
    port = g_uri_get_port(static_cast<GUri*>(uris->data));
    // Frees the list together with each URI in it.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // A null path registers the handler for every path, so even a path never served reaches
    // handleRequest and gets the route's default 404.
    soup_server_add_handler(server, nullptr, onRequest, this, nullptr);
}

LoopbackFeed::~LoopbackFeed()
{
    // Paused requests are answered with 503 and unpaused so no client is left waiting, and the
    // reference taken when pausing is dropped.
    for (auto& [path, route] : routes)
        for (auto* message : route.waiting)
        {
            soup_server_message_set_status(message, 503, nullptr);
            soup_server_message_unpause(message);
            g_object_unref(message);
        }
    soup_server_disconnect(server);
    g_object_unref(server);
}

std::string LoopbackFeed::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

void LoopbackFeed::serve(const std::string& path, int status, std::string body)
{
    // operator[] creates the route if needed, so serve works before or after the path is first
    // requested; a later call replaces both status and body.
    routes[path].status = status;
    routes[path].body = std::move(body);
}

void LoopbackFeed::hold(const std::string& path)
{
    routes[path].held = true;
}

void LoopbackFeed::holdNext(const std::string& path)
{
    routes[path].holdOne = true;
}

void LoopbackFeed::release(const std::string& path)
{
    // Both hold flags are cleared first, so later requests are answered at once. Each waiting
    // request gets the route's status and body as they are now, which may have changed since it
    // arrived, and is then resumed and released.
    auto& route = routes[path];
    route.held = false;
    route.holdOne = false;
    for (auto* message : route.waiting)
    {
        respond(message, route);
        soup_server_message_unpause(message);
        g_object_unref(message);
    }
    route.waiting.clear();
}

int LoopbackFeed::requests(const std::string& path) const
{
    // find rather than operator[] keeps these const queries from creating routes; an unknown path
    // reports 0.
    const auto it = routes.find(path);
    return it == routes.end() ? 0 : it->second.requests;
}

int LoopbackFeed::answered(const std::string& path) const
{
    const auto it = routes.find(path);
    return it == routes.end() ? 0 : it->second.answered;
}

std::string LoopbackFeed::lastHeader(const std::string& path, const std::string& name) const
{
    const auto it = routes.find(path);
    if (it == routes.end())
        return {};
    const auto header = it->second.lastHeaders.find(name);
    return header == it->second.lastHeaders.end() ? std::string() : header->second;
}

std::string LoopbackFeed::refusingUrl(const std::string& path)
{
    // Bind a port, then close it without listening: connecting to it is refused at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname reads back the port the system gave to the port-0 bind.
    const int freePort = ntohs(address.sin_port);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(freePort) + path;
}

void LoopbackFeed::respond(SoupServerMessage* message, Route& route)
{
    soup_server_message_set_status(message, static_cast<guint>(route.status), nullptr);
    // SOUP_MEMORY_COPY gives the server its own copy of the body, so a later serve call does not
    // change an answer already set.
    soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, route.body.data(),
                                     route.body.size());
    // Counts deferred answers from release as well as immediate ones.
    ++route.answered;
}

void LoopbackFeed::handleRequest(SoupServerMessage* message, const char* path)
{
    // The first request for a path creates its route with status 404 and an empty body.
    auto& route = routes[path];
    ++route.requests;
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    // Only these two headers are kept, and each new request overwrites the route's earlier values.
    for (const char* name : {"Accept", "User-Agent"})
        if (const char* value = soup_message_headers_get_one(headers, name))
            route.lastHeaders[name] = value;
    if (route.held || route.holdOne)
    {
        // Clearing holdOne here makes only this request wait; held keeps catching every request
        // until release.
        route.holdOne = false;
        // The reference keeps the message alive while it is paused; release or the destructor
        // drops it.
        g_object_ref(message);
        soup_server_message_pause(message);
        route.waiting.push_back(message);
        return;
    }
    respond(message, route);
}

} // namespace quorvale::testing
