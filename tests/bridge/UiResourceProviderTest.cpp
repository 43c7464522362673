/*
 * Tests a provider that serves the UI page's files from the first usable source in a list of
 * candidates, each either a zip archive or a folder on disk. One table of requests, kSharedCases,
 * runs against an archive and a folder built from the same five-file page. Both kinds must
 * therefore agree on trimming, query and fragment stripping, case-sensitive names and MIME types.
 * Further cases check that folder requests cannot reach outside the folder by "..", absolute paths
 * or links, that folder files are read again on each request, and how the candidate search and the
 * default candidate list behave.
 */
#include "bridge/UiResourceProvider.h"

#include "BridgeTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace quorvale::bridge;
using namespace quorvale::testing;
namespace fs = std::filesystem;

namespace
{
using Kind = UiSourceCandidate::Kind;

// The one page used for both kinds. The upper-case "WOFF2" and the extensionless "LICENSE"
// exercise the MIME lookup, and the nested names need parent folders.
const std::map<std::string, std::string> kPage = {
    {"index.html", "<html>index</html>"}, {"assets/app.js", "console.log('app')"},
    {"fonts/a.WOFF2", "font bytes"},      {"data/strings.json", "{}"},
    {"LICENSE", "license text"},
};

// Lays kPage out as real files under root, creating each file's parent folders first, since names
// such as "assets/app.js" are nested.
void writeFolder(const fs::path& root)
{
    for (const auto& [name, content] : kPage)
    {
        fs::create_directories((root / name).parent_path());
        writeFile(root / name, content);
    }
}

// An archive without entries: only the end-of-central-directory record.
void writeEmptyZip(const fs::path& file)
{
    writeFile(file, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

// One row of the shared table: a request string as the page would send it, and what the provider
// must answer.
struct Expectation
{
    const char* request;
    const char* content; // nullptr: not found
    const char* mimeType;
};

// Every row must hold for both kinds. "" and "/" both mean index.html. Query and fragment parts
// are cut before lookup, so "/assets/app.js?x=1#y" finds "assets/app.js", and surrounding spaces
// are trimmed. Names are matched with case ("/Index.html" fails) while extensions for MIME are not
// ("WOFF2" gives font/woff2), and a folder ("/assets") is not a resource.
const Expectation kSharedCases[] = {
    {"/", "<html>index</html>", "text/html"},
    {"", "<html>index</html>", "text/html"},
    {"/?v=3", "<html>index</html>", "text/html"},
    {"  /index.html  ", "<html>index</html>", "text/html"},
    {"/assets/app.js#x", "console.log('app')", "text/javascript"},
    {"/assets/app.js?x=1#y", "console.log('app')", "text/javascript"},
    {"/fonts/a.WOFF2", "font bytes", "font/woff2"},
    {"/data/strings.json", "{}", "application/json"},
    {"/Index.html", nullptr, nullptr},
    {"/assets/App.js", nullptr, nullptr},
    {"/missing.css", nullptr, nullptr},
    {"/assets", nullptr, nullptr},
};

// `mode` only labels failures, so a broken row names the kind of source it failed on. ASSERT_TRUE
// returns from this helper before a missing resource would be dereferenced.
void expectCases(const UiResourceProvider& provider, const char* mode)
{
    for (const auto& c : kSharedCases)
    {
        const auto resource = provider.getResource(c.request);
        if (c.content == nullptr)
        {
            EXPECT_FALSE(resource) << mode << " " << c.request;
            continue;
        }
        ASSERT_TRUE(resource) << mode << " " << c.request;
        EXPECT_EQ(resource->data, c.content) << mode << " " << c.request;
        EXPECT_EQ(resource->mimeType, c.mimeType) << mode << " " << c.request;
    }
}
} // namespace

// Extensions are passed without the dot. Case is ignored ("HTM", "Woff2"), and an unknown or empty
// extension falls back to application/octet-stream.
TEST(UiResourceProvider, MimeTypesFollowTheTableIgnoringCase)
{
    const std::pair<const char*, const char*> table[] = {
        {"html", "text/html"},
        {"HTM", "text/html"},
        {"css", "text/css"},
        {"js", "text/javascript"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"json", "application/json"},
        {"Woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"jpg", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [extension, mime] : table)
        EXPECT_EQ(UiResourceProvider::mimeTypeForExtension(extension), mime) << extension;
}

// For an archive source the archive path is reported and the folder path stays empty, so callers
// can tell which kind was picked.
TEST(UiResourceProvider, ServesArchiveEntriesExactly)
{
    TempDir dir;
    writeZip(dir / "ui-prototype.zip", kPage);
    UiResourceProvider provider({{Kind::archive, dir / "ui-prototype.zip"}});
    ASSERT_TRUE(provider.available());
    EXPECT_EQ(provider.archivePath(), dir / "ui-prototype.zip");
    EXPECT_TRUE(provider.folderPath().empty());
    expectCases(provider, "archive");
    // Without a dot the whole last segment is the extension.
    EXPECT_EQ(provider.getResource("/LICENSE")->mimeType, "application/octet-stream");
    // Archive entries are matched by their exact name, so ".." is not resolved here and the
    // request finds nothing, unlike the same request on a folder.
    EXPECT_FALSE(provider.getResource("/assets/../index.html"));
}

// Editing a file after construction changes the next answer, so a folder source is read per
// request and not cached.
TEST(UiResourceProvider, ServesFolderFilesAndRereadsThem)
{
    TempDir dir;
    writeFolder(dir / "page");
    UiResourceProvider provider({{Kind::folder, dir / "page"}});
    ASSERT_TRUE(provider.available());
    EXPECT_EQ(provider.folderPath(), dir / "page");
    expectCases(provider, "folder");

    writeFile(dir / "page/index.html", "<html>edited</html>");
    EXPECT_EQ(provider.getResource("/")->data, "<html>edited</html>");
}

// Rejection depends on where a path finally resolves, not on its text. Next to the served folder
// sit a secret file and a sibling folder whose name starts with "page". Inside it are three links:
// one to the outside file, one to the folder's parent, and one to a file inside.
TEST(UiResourceProvider, FolderRequestsCannotLeaveTheFolder)
{
    TempDir dir;
    writeFolder(dir / "page");
    writeFile(dir / "secret.txt", "secret");
    // "page-sibling" shares the prefix "page", so a containment check that compared path strings
    // by prefix would accept "/../page-sibling/x.txt".
    writeFile(dir / "page-sibling/x.txt", "sibling");
    fs::create_symlink(dir / "secret.txt", dir / "page/escape.txt");
    fs::create_directory_symlink(dir.path(), dir / "page/up");
    fs::create_symlink(dir / "page/assets/app.js", dir / "page/inside.js");

    UiResourceProvider provider({{Kind::folder, dir / "page"}});
    for (const char* request :
         {"/../secret.txt", "/assets/../../secret.txt", "../secret.txt", "//etc/passwd", "/escape.txt",
          "/up/secret.txt", "/../page-sibling/x.txt", "/%2e%2e/secret.txt",
          // Found by fuzzing: ".." after a folder that does not exist, then a link that leads out.
          "/missing/../escape.txt", "\nmissing/../up/secret.txt"})
        EXPECT_FALSE(provider.getResource(request)) << request;
    // ".." that stays inside, and links that end inside (even by way of the parent), are fine.
    EXPECT_EQ(provider.getResource("/assets/../index.html")->data, "<html>index</html>");
    // This request passes through the same parent link that makes "/up/secret.txt" fail, but it
    // ends back inside the served folder, so it is allowed.
    EXPECT_EQ(provider.getResource("/up/page/index.html")->data, "<html>index</html>");
    EXPECT_EQ(provider.getResource("/inside.js")->data, "console.log('app')");
}

// Candidates are tried in order and the first that opens with content wins. A missing file, an
// archive with no entries, a text file named .zip, a folder named .zip and a missing folder are
// all skipped before good.zip, and the folder after it is never used.
TEST(UiResourceProvider, SearchTakesTheFirstUsableCandidate)
{
    TempDir dir;
    writeEmptyZip(dir / "empty.zip");
    writeFile(dir / "not-a-zip.zip", "plain text");
    fs::create_directories(dir / "folder-named.zip");
    writeZip(dir / "good.zip", {{"index.html", "from archive"}});
    writeFolder(dir / "page");

    UiResourceProvider archiveFirst({{Kind::archive, dir / "missing.zip"},
                                     {Kind::archive, dir / "empty.zip"},
                                     {Kind::archive, dir / "not-a-zip.zip"},
                                     {Kind::archive, dir / "folder-named.zip"},
                                     {Kind::folder, dir / "no-such-folder"},
                                     {Kind::archive, dir / "good.zip"},
                                     {Kind::folder, dir / "page"}});
    ASSERT_TRUE(archiveFirst.available());
    EXPECT_EQ(archiveFirst.getResource("/")->data, "from archive");

    // An empty archive is skipped even when it comes first, leaving the folder as the source.
    UiResourceProvider emptySkipped({{Kind::archive, dir / "empty.zip"}, {Kind::folder, dir / "page"}});
    ASSERT_TRUE(emptySkipped.available());
    EXPECT_EQ(emptySkipped.folderPath(), dir / "page");

    // With no usable candidate, construction still succeeds; the provider only reports unavailable
    // and answers no resource.
    UiResourceProvider nothing({{Kind::archive, dir / "empty.zip"}, {Kind::folder, dir / "no-such-folder"}});
    EXPECT_FALSE(nothing.available());
    EXPECT_FALSE(nothing.getResource("/"));
}

// The variable is set, read and restored before any assertion, so a failed assertion cannot leave
// the process environment changed for later tests. An override naming an existing folder adds one
// candidate (four in all), and a missing one is left out (three).
TEST(UiResourceProvider, DefaultSearchOrderEndsWithOverrideAndSourceFolder)
{
    TempDir dir;
    const char* previous = std::getenv("QUORVALE_UI_PROTOTYPE_DIR");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("QUORVALE_UI_PROTOTYPE_DIR", dir.path().c_str(), 1);
    const auto candidates = UiResourceProvider::defaultCandidates();
    ::setenv("QUORVALE_UI_PROTOTYPE_DIR", (dir / "missing").c_str(), 1);
    const auto withoutOverride = UiResourceProvider::defaultCandidates();
    if (previous != nullptr)
        ::setenv("QUORVALE_UI_PROTOTYPE_DIR", saved.c_str(), 1);
    else
        ::unsetenv("QUORVALE_UI_PROTOTYPE_DIR");

    ASSERT_EQ(candidates.size(), 4u);
    EXPECT_EQ(candidates[0].kind, Kind::archive);
    // The first archive is looked for beside the running executable, found through /proc/self/exe.
    EXPECT_EQ(candidates[0].path, fs::read_symlink("/proc/self/exe").parent_path() / "ui-prototype.zip");
    EXPECT_EQ(candidates[1].kind, Kind::archive);
    EXPECT_EQ(candidates[1].path.filename(), "ui-prototype.zip");
    EXPECT_EQ(candidates[1].path.parent_path().filename(), "quorvale");
    EXPECT_EQ(candidates[2].kind, Kind::folder);
    EXPECT_EQ(candidates[2].path, dir.path());
    EXPECT_EQ(candidates[3].kind, Kind::folder);
    EXPECT_EQ(candidates[3].path.filename(), "dist");
    EXPECT_EQ(withoutOverride.size(), 3u);
}
