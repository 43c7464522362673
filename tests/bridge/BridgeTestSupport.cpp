/*
 * Implements the bridge test helpers: a controller over a temporary settings file with a recording
 * desktop, a zip writer over libzip, a raw HTTP exchange with a loopback server, and small parsers
 * for the response text. It also implements the recording desktop, whose pickers answer later
 * through the message loop. The raw exchange runs its socket on a worker thread while the calling
 * thread pumps MessageLoop. responseComplete, statusOf and headerOf together decide when a
 * response has been read whole.
 */
#include "BridgeTestSupport.h"

#include "model/Language.h"
#include "model/MessageLoop.h"
#include "model/Text.h"

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zip.h>

namespace quorvale::testing
{
using bridge::Json;

TestController::TestController()
{
    controller = std::make_unique<AppController>(SettingsStore(dir / "s.settings", {}), desktop);
}

TestController::~TestController()
{
    // Shutdown comes first, then 20 ms of pumping so that work it posted can run while the
    // controller still exists, and only after that is the controller destroyed.
    controller->shutdown();
    MessageLoop::pumpFor(std::chrono::milliseconds(20));
    controller.reset();
    // The UI language is process-wide; setting it back to chinese keeps one test's choice from
    // leaking into the next.
    setCurrentLanguage(UiLanguage::chinese);
}

void writeZip(const std::filesystem::path& archive, const std::map<std::string, std::string>& files)
{
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr)
        throw std::runtime_error("cannot create zip");
    for (const auto& [name, content] : files)
    {
        // With a last argument of 0, libzip does not free the buffer and reads it at zip_close;
        // this works because the strings in files outlive the call.
        zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
        if (source == nullptr || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("cannot add " + name);
    }
    if (zip_close(zip) != 0)
        throw std::runtime_error("cannot write zip");
}

namespace
{
// One whole response: the head, and as many body bytes as Content-Length says (none for 101).
bool responseComplete(const std::string& response)
{
    // Example: a response with Content-Length: 5 and the body hello has 5 bytes after the blank
    // line, and 5 >= 5, so it is complete. Without Content-Length, and without status 101, a
    // response is never complete, so reading ends only when the peer closes or the read times out.
    const auto end = response.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    if (statusOf(response) == 101)
        return true;
    const auto length = headerOf(response, "Content-Length");
    if (length.empty())
        return false;
    return response.size() - end - 4 >= static_cast<std::size_t>(text::leadingInt(length));
}
} // namespace

std::string rawExchange(int port, const std::string& request)
{
    auto reply =
        std::async(std::launch::async,
                   [port, request]
                   {
                       const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                       // A 20-second receive timeout makes recv fail instead of blocking forever
                       // when the server stays silent.
                       timeval timeout{20, 0};
                       ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
                       sockaddr_in address{};
                       address.sin_family = AF_INET;
                       address.sin_port = htons(static_cast<uint16_t>(port));
                       address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                       std::string response;
                       // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; after a failed
                       // connect or a short send, the response stays empty.
                       if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                           ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(request.size()))
                       {
                           char buffer[4096];
                           // Stops at a complete response, at end of stream (0), or at an error or
                           // timeout (below 0).
                           for (ssize_t got; !responseComplete(response) &&
                                             (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
                               response.append(buffer, static_cast<std::size_t>(got));
                       }
                       ::close(fd);
                       return response;
                   });
    // The loop is pumped while waiting so that work the server does on this thread can progress;
    // after 30 s, get() still waits for the worker, whose receive timeout bounds it.
    MessageLoop::pumpUntil([&]
                           { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                           std::chrono::seconds(30));
    return reply.get();
}

int statusOf(const std::string& response)
{
    if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12)
        return 0;
    // For "HTTP/1.1 404 Not Found", the three characters from index 9 are 404; text that does not
    // start with HTTP/1. or is shorter than 12 characters gives 0.
    return text::leadingInt(std::string_view(response).substr(9, 3));
}

std::string headerOf(const std::string& response, const std::string& name)
{
    const auto end = response.find("\r\n\r\n");
    // With no blank line, end is npos and the whole text is searched; the first matching line
    // wins.
    const auto head = response.substr(0, end);
    for (const auto& line : text::split(head, '\n'))
    {
        const auto colon = line.find(':');
        if (colon != std::string::npos && text::equalsIgnoringCase(text::trim(line.substr(0, colon)), name))
            return text::trim(line.substr(colon + 1));
    }
    return {};
}

std::string bodyOf(const std::string& response)
{
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// ---- RecordingDesktopServices ----

int RecordingDesktopServices::addDarkModeListener(std::function<void()> onChange)
{
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    listeners[++nextId] = std::move(onChange);
    return nextId;
}

void RecordingDesktopServices::removeDarkModeListener(int id)
{
    listeners.erase(id);
}

bool RecordingDesktopServices::openUrl(const std::string& url)
{
    openedUrls.push_back(url);
    return openSucceeds;
}

bool RecordingDesktopServices::revealPath(const std::filesystem::path& path)
{
    revealed.push_back(path);
    return true;
}

void RecordingDesktopServices::setClipboardText(const std::string& text)
{
    ++clipboardWrites;
    // Counted first, then passed on to HeadlessDesktopServices as well.
    HeadlessDesktopServices::setClipboardText(text);
}

void RecordingDesktopServices::pickFiles(const FilePickRequest& request,
                                         std::function<void(std::vector<std::string>)> done)
{
    ++filePicks;
    lastFilePick = request;
    // The answer arrives on a later loop turn, as a real dialog's would, carrying the files that
    // were set when the call was made.
    MessageLoop::post([done = std::move(done), chosen = filesToPick] { done(chosen); });
}

void RecordingDesktopServices::pickFolder(const FolderPickRequest&,
                                          std::function<void(bool, std::filesystem::path)> done)
{
    ++folderPicks;
    // When folderToPick is unset, the answer is false with an empty path.
    MessageLoop::post([done = std::move(done), chosen = folderToPick]
                      { done(chosen.has_value(), chosen.value_or("")); });
}

void RecordingDesktopServices::showWarningAlert(const std::string& title, const std::string& message)
{
    alerts.push_back(title + "|" + message);
}

void RecordingDesktopServices::switchDarkMode(bool nowDark)
{
    dark = nowDark;
    // Iterating over a copy lets a listener add or remove listeners while it is being told.
    const auto current = listeners;
    for (const auto& [id, listener] : current)
        listener();
}

Json args(std::initializer_list<Json> values)
{
    Json list = Json::array();
    for (const auto& v : values)
        list.push_back(v);
    return list;
}

std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

std::vector<int> waveformIndices(const Json& document)
{
    // Entries carrying waveformPeaks64 at positions 0 and 2 give {0, 2}.
    std::vector<int> indices;
    for (std::size_t i = 0; i < document["entries"].size(); ++i)
        if (document["entries"][i].contains("waveformPeaks64"))
            indices.push_back(static_cast<int>(i));
    return indices;
}

} // namespace quorvale::testing
