#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace quorvale::testing
{

// A release feed on 127.0.0.1 served from the message thread's main context (tests pump it while a
// check's thread asks). Paths answer what serve() set; unknown paths answer 404.
class LoopbackFeed
{
public:
    LoopbackFeed();
    ~LoopbackFeed();
    LoopbackFeed(const LoopbackFeed&) = delete;
    LoopbackFeed& operator=(const LoopbackFeed&) = delete;

    std::string url(const std::string& path) const;
    void serve(const std::string& path, int status, std::string body);
    // Requests for `path` wait (unanswered) until release(path).
    void hold(const std::string& path);
    void release(const std::string& path);
    // Only the next request for `path` waits until release(path); later ones are answered at once.
    void holdNext(const std::string& path);

    int requests(const std::string& path) const;
    int answered(const std::string& path) const;
    std::string lastHeader(const std::string& path, const std::string& name) const;

    // A loopback address on which nothing listens.
    static std::string refusingUrl(const std::string& path);

    // Called by the server for every request.
    void handleRequest(SoupServerMessage* message, const char* path);

private:
    struct Route
    {
        int status = 404;
        std::string body;
        bool held = false;
        bool holdOne = false;
        std::vector<SoupServerMessage*> waiting;
        int requests = 0;
        int answered = 0;
        std::map<std::string, std::string> lastHeaders;
    };
    void respond(SoupServerMessage* message, Route& route);

    SoupServer* server = nullptr;
    int port = 0;
    std::map<std::string, Route> routes;
};

} // namespace quorvale::testing
