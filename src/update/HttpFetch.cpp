#include "HttpFetch.h"

#include "model/Text.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace quorvale::update
{
namespace
{
constexpr long kConnectTimeoutMs = 8000;
constexpr long kMaxRedirects = 5;

struct Transfer
{
    std::string body;
    bool cut = false;
    const std::atomic<bool>* stop = nullptr;
};

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::size_t room = kMaxFeedBodyBytes - transfer->body.size();
    if (bytes > room)
    {
        // Anything beyond the limit is not read; answering fewer bytes ends the transfer.
        transfer->body.append(data, room);
        transfer->cut = true;
        return room;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

int watchStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* transfer = static_cast<const Transfer*>(user);
    return transfer->stop->load() ? 1 : 0;
}

struct EasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct HeaderListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
} // namespace

FeedResponse fetchFeed(const std::string& url, const std::atomic<bool>& stop)
{
    // curl_global_init is not safe to race with other threads' first use; do it once.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    FeedResponse response;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        return response;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(curl_slist_append(
        curl_slist_append(nullptr, "Accept: application/json"), "User-Agent: Quorvale-Update/1"));

    Transfer transfer;
    transfer.stop = &stop;
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // The same time limit between bytes: a stalled feed must not hold a check open for ever.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kConnectTimeoutMs / 1000);
    // Background thread: no signals for name-resolution time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watchStop);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(h);
    const bool cutShort = code == CURLE_WRITE_ERROR && transfer.cut;
    if ((code != CURLE_OK && !cutShort) || stop.load())
        return response;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.opened = true;
    response.status = status;
    response.body = text::trim(transfer.body);
    return response;
}

} // namespace quorvale::update
