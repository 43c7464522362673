#pragma once

#include "SystemAppearance.h"
#include "model/DesktopServices.h"

#include <memory>

typedef struct _GtkWindow GtkWindow;

namespace quorvale::desktop
{

// The desktop services of the GTK shell: alerts as dialogs over the main window, dark mode from the
// desktop portal or GTK, the file manager and default handlers through GIO, the system clipboard, and
// the native (portal-aware) file choosers. Message thread only; every completion arrives later on the
// message thread.
class GtkDesktopServices : public DesktopServices
{
public:
    explicit GtkDesktopServices(GtkWindow* parent = nullptr);
    ~GtkDesktopServices() override;

    // The window alerts and choosers are placed over (may be null; held weakly).
    void setParentWindow(GtkWindow* parent);

    void showWarningAlert(const std::string& title, const std::string& message) override;
    bool isDarkModeActive() const override;
    int addDarkModeListener(std::function<void()> onChange) override;
    void removeDarkModeListener(int id) override;
    bool revealPath(const std::filesystem::path& path) override;
    bool openUrl(const std::string& url) override;
    void setClipboardText(const std::string& text) override;
    // GTK's choosers pick either files or folders, never both at once: this one picks files (several
    // when allowed), shows the request's patterns as its filter, and when folders are allowed also
    // hands on any folders the chooser returns. Folders are imported whole by dropping them.
    void pickFiles(const FilePickRequest& request,
                   std::function<void(std::vector<std::string>)> done) override;
    void pickFolder(const FolderPickRequest& request,
                    std::function<void(bool, std::filesystem::path)> done) override;

    SystemAppearance& appearance() { return systemAppearance; }

private:
    struct PendingChooser;
    GtkWindow* parentWindow = nullptr;
    SystemAppearance systemAppearance;
    std::shared_ptr<std::vector<PendingChooser*>> openChoosers;
};

} // namespace quorvale::desktop
