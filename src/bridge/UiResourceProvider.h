#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvale::bridge
{

// One page file: its bytes and MIME type.
struct UiResource
{
    std::string data;
    std::string mimeType;
};

// A place the page may come from.
struct UiSourceCandidate
{
    enum class Kind
    {
        archive, // a zip file with index.html at its root
        folder,  // a folder with index.html in it
    };
    Kind kind = Kind::archive;
    std::filesystem::path path;
};

// Finds the page once and answers requests for its files, from a zip archive or a folder. The source
// is not watched; in folder mode each request reads the file afresh, so edits show on reload.
class UiResourceProvider
{
public:
    // Message thread: searches defaultCandidates().
    UiResourceProvider();
    // Message thread: takes the first usable candidate: an archive that opens and has at least one
    // entry, or an existing folder.
    explicit UiResourceProvider(const std::vector<UiSourceCandidate>& candidates);
    ~UiResourceProvider();
    UiResourceProvider(const UiResourceProvider&) = delete;
    UiResourceProvider& operator=(const UiResourceProvider&) = delete;

    // <exe dir>/ui-prototype.zip, <prefix>/share/quorvale/ui-prototype.zip, the folder named by
    // QUORVALE_UI_PROTOTYPE_DIR when it exists, then the page's build folder in the source tree.
    static std::vector<UiSourceCandidate> defaultCandidates();

    // Any thread.
    bool available() const { return isAvailable; }
    // Any thread: the folder served from in folder mode (as given), empty otherwise.
    const std::filesystem::path& folderPath() const { return folder; }
    // Any thread: the archive served from in archive mode, empty otherwise.
    const std::filesystem::path& archivePath() const { return archiveFile; }

    // Any thread. "" and "/" answer index.html; a query ("?…") and a fragment ("#…") are ignored.
    // Archive entries must match exactly (case-sensitive); folder requests must resolve (after
    // symbolic links and "..") to a regular file inside the folder. Nothing when not found.
    std::optional<UiResource> getResource(std::string_view path) const;

    // "html" → "text/html" and so on; case is ignored; unknown → "application/octet-stream".
    static std::string_view mimeTypeForExtension(std::string_view extension);

private:
    std::optional<UiResource> fromArchive(const std::string& name) const;
    std::optional<UiResource> fromFolder(const std::string& name) const;

    struct Archive;
    std::unique_ptr<Archive> archive;
    std::filesystem::path archiveFile;
    std::filesystem::path folder;
    std::filesystem::path canonicalFolder;
    bool isAvailable = false;
};

} // namespace quorvale::bridge
