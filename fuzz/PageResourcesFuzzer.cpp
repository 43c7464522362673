// Requests for page files: the path the web view or a browser asks for is outside input (a browser
// on the loopback port may ask for anything). Whatever the path, only the page's own files come back:
// never a file beside the page folder, not through "..", a symbolic link or an odd encoding.
#include "FuzzSupport.h"
#include "bridge/UiResourceProvider.h"

#include <fstream>
#include <map>
#include <string_view>
#include <zip.h>

namespace
{
namespace fs = std::filesystem;
using namespace quorvale::bridge;
using quorvale::fuzzing::require;

const std::map<std::string, std::string> kPage = {
    {"index.html", "<html>index</html>"},
    {"assets/app.js", "console.log('app')"},
    {"assets/deep/style.css", "body{}"},
    {"fonts/a.WOFF2", "font bytes"},
};
constexpr std::string_view kOutside = "outside the page";

void writeText(const fs::path& file, std::string_view content)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// <scratch>/page (the page, with links pointing out of it), <scratch>/page-beside and
// <scratch>/secret.txt (what must never be served), <scratch>/page.zip (the page as an archive).
struct Sources
{
    fs::path folder;
    fs::path archive;

    Sources()
    {
        const auto& root = quorvale::fuzzing::scratchFolder();
        folder = root / "page";
        for (const auto& [name, content] : kPage)
            writeText(folder / name, content);
        writeText(root / "secret.txt", kOutside);
        writeText(root / "page-beside" / "index.html", kOutside);
        fs::create_symlink(root / "secret.txt", folder / "link-to-secret");
        fs::create_directory_symlink(root, folder / "assets" / "link-to-root");
        fs::create_symlink("../../secret.txt", folder / "assets" / "relative-link");

        archive = root / "page.zip";
        int error = 0;
        zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        require(zip != nullptr, "cannot create the page archive");
        for (const auto& [name, content] : kPage)
        {
            zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
            require(source != nullptr && zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) >= 0,
                    "cannot add to the page archive");
        }
        require(zip_close(zip) == 0, "cannot write the page archive");
    }
};

const Sources& sources()
{
    static const Sources made;
    return made;
}

bool isPageFile(const UiResource& resource)
{
    for (const auto& [name, content] : kPage)
        if (resource.data == content)
            return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const UiResourceProvider fromFolder({{UiSourceCandidate::Kind::folder, sources().folder}});
    static const UiResourceProvider fromArchive({{UiSourceCandidate::Kind::archive, sources().archive}});
    require(fromFolder.available() && fromArchive.available(), "both page sources are usable");

    const std::string_view request(reinterpret_cast<const char*>(data), size);
    for (const auto* provider : {&fromFolder, &fromArchive})
    {
        const auto resource = provider->getResource(request);
        if (resource)
        {
            require(isPageFile(*resource), "only the page's own files are served");
            require(!resource->mimeType.empty(), "a served file has a type");
        }
    }
    return 0;
}
