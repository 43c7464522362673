#pragma once

#include "bridge/Json.h"
#include "controller/AppController.h"
#include "model/DesktopServices.h"
#include "support/TempDir.h"

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvale::testing
{

// A desktop that records what the bridge asks of it instead of doing it. Dark mode can be switched
// and its listeners told, as the system would.
class RecordingDesktopServices : public HeadlessDesktopServices
{
public:
    bool dark = false;
    bool openSucceeds = true; // what opening an address answers
    std::vector<std::string> openedUrls;
    std::vector<std::filesystem::path> revealed;
    int clipboardWrites = 0;
    int filePicks = 0;
    int folderPicks = 0;
    std::vector<std::string> alerts;
    FilePickRequest lastFilePick;
    // What the pickers answer (later, as a real dialog would): chosen files, or a chosen folder.
    std::vector<std::string> filesToPick;
    std::optional<std::filesystem::path> folderToPick;

    bool isDarkModeActive() const override { return dark; }
    int addDarkModeListener(std::function<void()> onChange) override;
    void removeDarkModeListener(int id) override;
    bool openUrl(const std::string& url) override;
    bool revealPath(const std::filesystem::path& path) override;
    void setClipboardText(const std::string& text) override;
    void pickFiles(const FilePickRequest& request,
                   std::function<void(std::vector<std::string>)> done) override;
    void pickFolder(const FolderPickRequest& request,
                    std::function<void(bool, std::filesystem::path)> done) override;
    void showWarningAlert(const std::string& title, const std::string& message) override;

    // The system's dark mode changes: every listener is told.
    void switchDarkMode(bool nowDark);
    std::size_t darkModeListeners() const { return listeners.size(); }

private:
    std::map<int, std::function<void()>> listeners;
    int nextId = 0;
};

// A controller over a settings file in a temporary folder, with the recording desktop.
struct TestController
{
    TempDir dir;
    RecordingDesktopServices desktop;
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

// The page's argument list for a call.
bridge::Json args(std::initializer_list<bridge::Json> values);
// The keys of an object, in their order.
std::vector<std::string> keysOf(const bridge::Json& object);
// The indices of the entries of a state document that carry a waveform.
std::vector<int> waveformIndices(const bridge::Json& document);

} // namespace quorvale::testing
