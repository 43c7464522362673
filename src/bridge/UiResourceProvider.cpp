/*
 * Serves the page's files from either a zip archive or a folder, whichever candidate source is
 * usable first, and gives each file's bytes with a MIME type chosen by extension. The constructor
 * settles the source once. getResource then normalises the requested path and hands it to
 * fromArchive or fromFolder. The archive handle is shared by all callers under a mutex. Folder
 * reads are held inside the canonical folder. Both readers refuse anything larger than
 * kMaxEntryBytes.
 */
#include "UiResourceProvider.h"

#include "model/Text.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <zip.h>

namespace quorvale::bridge
{
namespace fs = std::filesystem;

namespace
{
// Page files are small; anything claiming more than this is not a page file (and an archive entry
// that does may be a decompression trap).
constexpr zip_uint64_t kMaxEntryBytes = 256ull * 1024 * 1024;

// Takes the text after the last dot of the last '/' segment and lowercases it. A segment with no
// dot gives the whole segment: "js/app.min.JS" gives "js", and "LICENSE" gives "license", which
// matches no type below.
std::string lastSegmentExtension(std::string_view path)
{
    const auto slash = path.rfind('/');
    const auto segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = segment.rfind('.');
    return text::toLowerAscii(dot == std::string_view::npos ? segment : segment.substr(dot + 1));
}

// Compares element by element, so "/srv/ui" contains "/srv/ui/a.css" but not "/srv/uix/a.css",
// which a text prefix test would accept. A candidate equal to the root counts as inside.
bool isInside(const fs::path& candidate, const fs::path& root)
{
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c)
    {
        // A trailing separator of the root shows up as an empty last element.
        if (r->empty() && std::next(r) == root.end())
            break;
        if (c == candidate.end() || *c != *r)
            return false;
    }
    return true;
}
} // namespace

struct UiResourceProvider::Archive
{
    zip_t* zip = nullptr;
    // libzip archives are not safe for concurrent use; requests may come from any thread.
    std::mutex mutex;

    ~Archive()
    {
        if (zip != nullptr)
            zip_discard(zip);
    }
};

UiResourceProvider::UiResourceProvider() : UiResourceProvider(defaultCandidates()) {}

UiResourceProvider::UiResourceProvider(const std::vector<UiSourceCandidate>& candidates)
{
    // Candidates are tried in order and the first usable one wins. If none works, isAvailable
    // stays false and every request gives nothing.
    for (const auto& candidate : candidates)
    {
        std::error_code ec;
        if (candidate.kind == UiSourceCandidate::Kind::folder)
        {
            if (!fs::is_directory(candidate.path, ec))
                continue;
            // The canonical form is kept because fromFolder resolves names and compares against
            // it. A folder that cannot be resolved is skipped.
            const auto canonical = fs::canonical(candidate.path, ec);
            if (ec)
                continue;
            folder = candidate.path;
            canonicalFolder = canonical;
            isAvailable = true;
            return;
        }
        // A non-folder candidate must exist and must not be a directory before libzip is asked to
        // open it.
        if (!fs::exists(candidate.path, ec) || fs::is_directory(candidate.path, ec))
            continue;
        int error = 0;
        zip_t* zip = zip_open(candidate.path.c_str(), ZIP_RDONLY, &error);
        if (zip == nullptr)
            continue;
        // An archive that opens but lists no entries is discarded and skipped, so it does not hide
        // a later candidate.
        if (zip_get_num_entries(zip, 0) <= 0)
        {
            zip_discard(zip);
            continue;
        }
        archive = std::make_unique<Archive>();
        archive->zip = zip;
        archiveFile = candidate.path;
        isAvailable = true;
        return;
    }
}

UiResourceProvider::~UiResourceProvider() = default;

std::vector<UiSourceCandidate> UiResourceProvider::defaultCandidates()
{
    // The order sets the priority: the archive beside the executable, then the installed archive,
    // then the folder named by QUORVALE_UI_PROTOTYPE_DIR when it is set, non-empty and a
    // directory, then the source page folder.
    std::vector<UiSourceCandidate> candidates;
    std::error_code ec;
    const auto executable = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        candidates.push_back(
            {UiSourceCandidate::Kind::archive, executable.parent_path() / "ui-prototype.zip"});
    candidates.push_back({UiSourceCandidate::Kind::archive,
                          fs::path(QUORVALE_INSTALL_PREFIX) / "share/quorvale/ui-prototype.zip"});
    if (const char* override = std::getenv("QUORVALE_UI_PROTOTYPE_DIR");
        override != nullptr && *override != '\0')
        if (fs::is_directory(override, ec))
            candidates.push_back({UiSourceCandidate::Kind::folder, override});
    candidates.push_back({UiSourceCandidate::Kind::folder, QUORVALE_SOURCE_PAGE_FOLDER});
    return candidates;
}

std::optional<UiResource> UiResourceProvider::getResource(std::string_view path) const
{
    if (!isAvailable)
        return std::nullopt;
    // Trims the path and cuts it at the first '?' and then the first '#', so "/app.js?v=2#x"
    // becomes "app.js". An empty path or "/" maps to index.html, and only one leading slash is
    // removed.
    std::string name = text::trim(path);
    name = name.substr(0, name.find('?'));
    name = name.substr(0, name.find('#'));
    if (name.empty() || name == "/")
        name = "index.html";
    else if (name.front() == '/')
        name.erase(0, 1);
    // A name with an embedded NUL is refused, since the C-string calls below would read it only up
    // to that byte.
    if (name.find('\0') != std::string::npos)
        return std::nullopt;
    return archive ? fromArchive(name) : fromFolder(name);
}

std::optional<UiResource> UiResourceProvider::fromArchive(const std::string& name) const
{
    std::lock_guard guard(archive->mutex);
    // ZIP_FL_ENC_RAW matches the name against the entry's stored name bytes without converting
    // their encoding.
    const zip_int64_t index = zip_name_locate(archive->zip, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0)
        return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // An entry with an unknown size, or a size over the limit, is refused before any memory is
    // allocated for it.
    if (zip_stat_index(archive->zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > kMaxEntryBytes)
        return std::nullopt;
    zip_file_t* file = zip_fopen_index(archive->zip, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr)
        return std::nullopt;
    UiResource resource;
    resource.data.resize(static_cast<std::size_t>(stat.size));
    zip_uint64_t done = 0;
    // Reads in a loop because zip_fread may return fewer bytes than asked. A zero or negative
    // count ends the loop, and a short total then gives nothing rather than a truncated file.
    while (done < stat.size)
    {
        const zip_int64_t got = zip_fread(file, resource.data.data() + done, stat.size - done);
        if (got <= 0)
            break;
        done += static_cast<zip_uint64_t>(got);
    }
    zip_fclose(file);
    if (done != stat.size)
        return std::nullopt;
    // The type comes from the last segment's text after its final dot, which differs from
    // fromFolder's path extension for a name without a dot.
    resource.mimeType = mimeTypeForExtension(lastSegmentExtension(name));
    return resource;
}

std::optional<UiResource> UiResourceProvider::fromFolder(const std::string& name) const
{
    std::error_code ec;
    // Resolve symbolic links and ".." first, then insist on staying inside the folder. Every step must
    // exist: past a missing one, a lenient resolution only tidies the rest as text, and "x/../link"
    // would come out as the link itself, pointing wherever it points.
    const auto resolved = fs::canonical(canonicalFolder / fs::path(name), ec);
    // A path that is missing, escapes the folder through ".." or a link, or is not a regular file
    // gives nothing.
    if (ec || !isInside(resolved, canonicalFolder) || !fs::is_regular_file(resolved, ec))
        return std::nullopt;
    const auto size = fs::file_size(resolved, ec);
    if (ec || size > kMaxEntryBytes)
        return std::nullopt;
    std::ifstream in(resolved, std::ios::binary);
    if (!in)
        return std::nullopt;
    UiResource resource;
    resource.data.resize(static_cast<std::size_t>(size));
    in.read(resource.data.data(), static_cast<std::streamsize>(size));
    // A file that shrank between the size check and the read yields a short count and is refused.
    if (static_cast<std::uintmax_t>(in.gcount()) != size)
        return std::nullopt;
    // The path extension includes its dot, which is removed before the lookup: "a.tar.gz" gives
    // "gz", and a name without a dot gives "".
    auto extension = fs::path(name).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    resource.mimeType = mimeTypeForExtension(extension);
    return resource;
}

std::string_view UiResourceProvider::mimeTypeForExtension(std::string_view extension)
{
    // Case is ignored, so "PNG" and "png" both give image/png, and anything unlisted is served as
    // a generic binary type.
    const auto lower = text::toLowerAscii(extension);
    if (lower == "html" || lower == "htm")
        return "text/html";
    if (lower == "css")
        return "text/css";
    if (lower == "js")
        return "text/javascript";
    if (lower == "svg")
        return "image/svg+xml";
    if (lower == "png")
        return "image/png";
    if (lower == "json")
        return "application/json";
    if (lower == "woff2")
        return "font/woff2";
    if (lower == "woff")
        return "font/woff";
    return "application/octet-stream";
}

} // namespace quorvale::bridge
