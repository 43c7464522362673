#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvale
{

// Everything the controller and the bridge need from the desktop. The GTK shell implements it;
// the CLI, the browser mode and the tests use HeadlessDesktopServices. All calls are made on the
// message thread, and every completion is delivered there.
class DesktopServices
{
public:
    virtual ~DesktopServices() = default;

    // A warning alert that does not block the caller.
    virtual void showWarningAlert(const std::string& title, const std::string& message) = 0;

    // Whether the desktop is in dark mode, and a way to hear about changes. Listener ids are
    // positive; removing an unknown id does nothing.
    virtual bool isDarkModeActive() const = 0;
    virtual int addDarkModeListener(std::function<void()> onChange) = 0;
    virtual void removeDarkModeListener(int id) = 0;

    // Shows a file or folder in the file manager; answers whether something was asked to show it.
    virtual bool revealPath(const std::filesystem::path& path) = 0;
    // Opens a URL with the desktop's default handler; answers whether it was handed over.
    virtual bool openUrl(const std::string& url) = 0;
    // Replaces the clipboard's content with plain text.
    virtual void setClipboardText(const std::string& text) = 0;

    struct FilePickRequest
    {
        std::string title;
        std::vector<std::string> patterns; // "*.wav" and so on
        bool allowFolders = true;
        bool allowMultiple = true;
    };
    // Lets the user choose files (and folders); the completion gets the chosen full paths, empty
    // when cancelled. It is always called later, never from inside this call.
    virtual void pickFiles(const FilePickRequest& request,
                           std::function<void(std::vector<std::string>)> done) = 0;

    struct FolderPickRequest
    {
        std::filesystem::path startFolder; // used when it is an existing folder
        std::string message;
        std::string confirmLabel;
    };
    // Lets the user choose one folder; the completion gets (confirmed, folder). Always called later.
    virtual void pickFolder(const FolderPickRequest& request,
                            std::function<void(bool, std::filesystem::path)> done) = 0;
};

// No display: alerts go to standard error, the theme is light, URLs and folders are opened through
// GIO (falling back to xdg-open), the clipboard is kept in memory, and pickers answer "cancelled".
class HeadlessDesktopServices : public DesktopServices
{
public:
    void showWarningAlert(const std::string& title, const std::string& message) override;
    bool isDarkModeActive() const override { return false; }
    int addDarkModeListener(std::function<void()>) override { return ++lastListenerId; }
    void removeDarkModeListener(int) override {}
    bool revealPath(const std::filesystem::path& path) override;
    bool openUrl(const std::string& url) override;
    void setClipboardText(const std::string& text) override { clipboard = text; }
    void pickFiles(const FilePickRequest&, std::function<void(std::vector<std::string>)> done) override;
    void pickFolder(const FolderPickRequest&, std::function<void(bool, std::filesystem::path)> done) override;

    const std::string& clipboardText() const { return clipboard; }

private:
    std::string clipboard;
    int lastListenerId = 0;
};

// Opens a URI with the desktop's default handler (GIO), falling back to running xdg-open with the
// URI as its only argument. Answers whether either was started.
bool launchDefaultForUri(const std::string& uri);

// Shows an existing file or folder in the file manager (its ShowItems call on the session bus),
// falling back to opening the folder that holds it. Answers whether either was started.
bool revealInFileManager(const std::filesystem::path& path);

} // namespace quorvale
