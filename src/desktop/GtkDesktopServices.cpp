/*
 * Provides the GTK shell's desktop services: warnings as self-closing message dialogs, dark mode
 * through SystemAppearance, reveal and open through helper calls, the system clipboard, and native
 * file and folder choosers. Each chooser gets a heap PendingChooser that holds the dialog, its
 * response handler and its completion, and it is kept in a list shared through shared_ptr. A
 * PendingChooser is closed exactly once, either by its response signal or by the destructor, which
 * takes it out of the list first. close() runs the completion, which posts the result to the
 * message loop, and then destroys the dialog and deletes the PendingChooser.
 */
#include "GtkDesktopServices.h"

#include "model/Language.h"
#include "model/MessageLoop.h"

#include <algorithm>
#include <gtk/gtk.h>

namespace quorvale::desktop
{

namespace fs = std::filesystem;

namespace
{

// GTK 3's patterns match case-sensitively; audio from other systems often ends in ".WAV".
std::string caseInsensitivePattern(const std::string& pattern)
{
    // Each letter becomes a bracket class holding both cases; for example "*.wav" becomes
    // "*.[wW][aA][vV]", and non-letters are copied unchanged.
    std::string result;
    for (const char c : pattern)
    {
        if (g_ascii_isalpha(c))
        {
            result += '[';
            result += g_ascii_tolower(c);
            result += g_ascii_toupper(c);
            result += ']';
        }
        else
            result += c;
    }
    return result;
}

std::vector<std::string> chosenFilenames(GtkFileChooser* chooser)
{
    std::vector<std::string> result;
    // GTK hands over a list of newly allocated strings; they are copied into the result and then
    // freed along with the list.
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item != nullptr; item = item->next)
        if (item->data != nullptr)
            result.emplace_back(static_cast<const char*>(item->data));
    g_slist_free_full(names, g_free);
    return result;
}

} // namespace

// One open chooser: its dialog, what to do with the user's answer, and the list it is kept in.
struct GtkDesktopServices::PendingChooser
{
    GtkFileChooserNative* chooser = nullptr;
    std::function<void(int response)> finish;
    gulong responseHandler = 0;
    std::weak_ptr<std::vector<PendingChooser*>> owner;

    // Removes itself from the owner list before close() deletes it, so the destructor cannot close
    // it a second time; if the list is already gone, the lock simply fails.
    static void onResponse(GtkNativeDialog*, gint response, gpointer data)
    {
        auto* self = static_cast<PendingChooser*>(data);
        if (auto list = self->owner.lock())
            list->erase(std::remove(list->begin(), list->end(), self), list->end());
        self->close(response);
    }

    // The handler is disconnected before the dialog is destroyed so no further response reaches
    // this object. The object ends by deleting itself, so callers must not touch it after close()
    // returns.
    void close(int response)
    {
        g_signal_handler_disconnect(chooser, responseHandler);
        if (finish)
            finish(response);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
        g_object_unref(chooser);
        delete this;
    }
};

GtkDesktopServices::GtkDesktopServices(GtkWindow* parent)
    : openChoosers(std::make_shared<std::vector<PendingChooser*>>())
{
    setParentWindow(parent);
}

GtkDesktopServices::~GtkDesktopServices()
{
    // Choosers still open are closed as cancelled, so every completion is still called once.
    const auto open = *openChoosers;
    openChoosers->clear();
    for (auto* pending : open)
        pending->close(GTK_RESPONSE_CANCEL);
    // Unregisters the weak pointer so GTK never writes into this object's member after it is gone.
    setParentWindow(nullptr);
}

void GtkDesktopServices::setParentWindow(GtkWindow* parent)
{
    // The weak pointer sets parentWindow to null when the window is destroyed. The old
    // registration is dropped before the new one is added.
    if (parentWindow != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(parentWindow), reinterpret_cast<gpointer*>(&parentWindow));
    parentWindow = parent;
    if (parentWindow != nullptr)
        g_object_add_weak_pointer(G_OBJECT(parentWindow), reinterpret_cast<gpointer*>(&parentWindow));
}

void GtkDesktopServices::showWarningAlert(const std::string& title, const std::string& message)
{
    const bool hasTitle = !title.empty();
    // Modal only when there is a window to be modal over.
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT |
                                                   (parentWindow != nullptr ? GTK_DIALOG_MODAL : 0));
    // Without a title, the message becomes the primary text. The "%s" format makes percent signs
    // in the text print literally.
    GtkWidget* dialog = gtk_message_dialog_new(parentWindow, flags, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                               hasTitle ? title.c_str() : message.c_str());
    if (hasTitle && !message.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), hasTitle ? title.c_str() : "Quorvale");
    // Shown and left to the user: the caller goes on at once, the dialog closes itself.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

bool GtkDesktopServices::isDarkModeActive() const
{
    return systemAppearance.isDark();
}

int GtkDesktopServices::addDarkModeListener(std::function<void()> onChange)
{
    return systemAppearance.addListener(std::move(onChange));
}

void GtkDesktopServices::removeDarkModeListener(int id)
{
    systemAppearance.removeListener(id);
}

bool GtkDesktopServices::revealPath(const fs::path& path)
{
    return revealInFileManager(path);
}

bool GtkDesktopServices::openUrl(const std::string& url)
{
    return launchDefaultForUri(url);
}

void GtkDesktopServices::setClipboardText(const std::string& text)
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The length is passed explicitly, so the whole string's bytes are set.
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Lets a clipboard manager keep the text after the application quits.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

void GtkDesktopServices::pickFiles(const FilePickRequest& request,
                                   std::function<void(std::vector<std::string>)> done)
{
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), parentWindow, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, request.allowMultiple ? TRUE : FALSE);
    // Local-only, so that every answer can be read back as a filename.
    gtk_file_chooser_set_local_only(files, TRUE);
    // The pattern filter is selected by default, and the "All files" filter lets the user choose
    // other files anyway. With no patterns, no filter is added at all.
    if (!request.patterns.empty())
    {
        GtkFileFilter* audio = gtk_file_filter_new();
        gtk_file_filter_set_name(audio, tr("音频文件", "Audio files").c_str());
        for (const auto& pattern : request.patterns)
            gtk_file_filter_add_pattern(audio, caseInsensitivePattern(pattern).c_str());
        gtk_file_chooser_add_filter(files, audio);
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_set_name(all, tr("所有文件", "All files").c_str());
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_chooser_add_filter(files, all);
        gtk_file_chooser_set_filter(files, audio);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parentWindow != nullptr ? TRUE : FALSE);

    auto* pending = new PendingChooser;
    pending->chooser = chooser;
    pending->owner = openChoosers;
    // Captures the raw chooser pointer; the lambda runs inside close() before the dialog is
    // destroyed and unreferenced, so the pointer is still valid there.
    pending->finish = [chooser, allowFolders = request.allowFolders, allowMultiple = request.allowMultiple,
                       done = std::move(done)](int response) mutable
    {
        std::vector<std::string> paths;
        if (response == GTK_RESPONSE_ACCEPT)
        {
            for (auto& path : chosenFilenames(GTK_FILE_CHOOSER(chooser)))
            {
                std::error_code ec;
                // An error from is_directory counts as "not a folder", so the path is kept.
                if (!allowFolders && fs::is_directory(path, ec))
                    continue;
                paths.push_back(std::move(path));
            }
            // When only one file is allowed, any extra files are cut down to the first.
            if (!allowMultiple && paths.size() > 1)
                paths.resize(1);
        }
        // Posted, so done runs on a later turn of the message loop and never inside the response
        // signal or the destructor.
        MessageLoop::post(
            [done = std::move(done), paths = std::move(paths)]() mutable
            {
                if (done)
                    done(std::move(paths));
            });
    };
    pending->responseHandler =
        g_signal_connect(chooser, "response", G_CALLBACK(&PendingChooser::onResponse), pending);
    // Listed before it is shown, so the destructor can close it at any time after this call.
    openChoosers->push_back(pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkDesktopServices::pickFolder(const FolderPickRequest& request,
                                    std::function<void(bool, fs::path)> done)
{
    const std::string title = request.message.empty() ? tr("选择文件夹", "Choose a folder") : request.message;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parentWindow, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        request.confirmLabel.empty() ? nullptr : request.confirmLabel.c_str(), nullptr);
    auto* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(files, TRUE);
    gtk_file_chooser_set_create_folders(files, TRUE);
    std::error_code ec;
    // The start folder is used only if it currently exists as a folder; otherwise the chooser
    // opens where GTK chooses.
    if (!request.startFolder.empty() && fs::is_directory(request.startFolder, ec))
        gtk_file_chooser_set_current_folder(files, request.startFolder.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parentWindow != nullptr ? TRUE : FALSE);

    auto* pending = new PendingChooser;
    pending->chooser = chooser;
    pending->owner = openChoosers;
    pending->finish = [chooser, done = std::move(done)](int response) mutable
    {
        fs::path folder;
        if (response == GTK_RESPONSE_ACCEPT)
        {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)))
            {
                folder = name;
                g_free(name);
            }
        }
        MessageLoop::post(
            [done = std::move(done), folder = std::move(folder)]() mutable
            {
                if (!done)
                    return;
                // Confirmation is judged from the folder alone, so an accepted answer with no
                // filename reports false with an empty path.
                const bool confirmed = !folder.empty();
                done(confirmed, std::move(folder));
            });
    };
    pending->responseHandler =
        g_signal_connect(chooser, "response", G_CALLBACK(&PendingChooser::onResponse), pending);
    openChoosers->push_back(pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace quorvale::desktop
