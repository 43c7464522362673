#pragma once

#include "core/controller/AppController.h"
#include "core/model/DesktopServices.h"
#include "support/TempDir.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvale::testing
{

// A desktop that records what the bridge asks of it instead of doing it.
class RecordingDesktop : public HeadlessDesktopServices
{
public:
    bool dark = false;
    bool openSucceeds = true;
    std::vector<std::string> openedUrls;
    int clipboardWrites = 0;

    bool isDarkModeActive() const override { return dark; }
    bool openUrl(const std::string& url) override
    {
        openedUrls.push_back(url);
        return openSucceeds;
    }
    void setClipboardText(const std::string& text) override
    {
        ++clipboardWrites;
        HeadlessDesktopServices::setClipboardText(text);
    }
    void showWarningAlert(const std::string&, const std::string&) override {}
};

// A controller over a settings file in a temporary folder, with the recording desktop.
struct TestController
{
    TempDir dir;
    RecordingDesktop desktop;
    std::unique_ptr<AppController> controller;

    TestController();
    ~TestController();
    AppController& operator*() { return *controller; }
    AppController* operator->() { return controller.get(); }
};

// Writes a zip archive holding `files` (name → content), stored or deflated.
void writeZip(const std::filesystem::path& archive, const std::map<std::string, std::string>& files);

// Sends `request` as it is to 127.0.0.1:`port` from another thread while this thread runs the message
// loop, and answers the server's response (head and body; the connection may stay open).
std::string rawExchange(int port, const std::string& request);

// The status code of an HTTP response text (0 when there is none).
int statusOf(const std::string& response);
// The value of the first header `name` (case ignored) of a response text.
std::string headerOf(const std::string& response, const std::string& name);
// The body of a response text.
std::string bodyOf(const std::string& response);

} // namespace quorvale::testing
