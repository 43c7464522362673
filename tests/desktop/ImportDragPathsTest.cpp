/*
 * Checks ImportDragPaths::pathsAcceptImport against a table of drop lists built in a temporary
 * folder. Folders, even empty ones, are accepted, as are existing files whose extension is an
 * audio one, in any letter case. Missing files, other extensions, empty input and web URLs are
 * refused. One acceptable entry anywhere in a list is enough, and file URLs are resolved, percent
 * escapes included.
 */
#include "desktop/ImportDragPaths.h"

#include "support/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace quorvale::desktop
{
namespace
{

using quorvale::testing::TempDir;
using quorvale::testing::writeFile;

std::string fileUrl(const std::filesystem::path& path)
{
    // GLib escapes the space in the name as %20; the returned string is copied and then freed with
    // g_free.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result(uri);
    g_free(uri);
    return result;
}

TEST(ImportDragPaths, AcceptsFoldersAndAudioFilesOnly)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "Empty Folder");
    std::filesystem::create_directories(dir / "Docs");
    writeFile(dir / "Docs/notes.txt", "text");
    // The file holds no audio at all, so acceptance here can only come from its extension.
    writeFile(dir / "Kick.WAV", "not even audio inside: the extension decides here");
    writeFile(dir / "Snare take 2.flac", "x");
    writeFile(dir / "cover.png", "x");
    writeFile(dir / "mix.m4a", "x");
    writeFile(dir / "noext", "x");
    // Its plain path is missing, but as a file URL it names Snare take 2.flac.
    const std::string escaped = fileUrl(dir / "Snare take 2.flac");
    // These guards fix the premise: the URL really contains an escape and is not itself an
    // existing path, so an accept must come from decoding it.
    ASSERT_NE(escaped.find("%20"), std::string::npos);
    ASSERT_FALSE(std::filesystem::exists(escaped));

    struct Case
    {
        const char* what;
        std::vector<std::string> paths;
        bool accepted;
    };
    const Case cases[] = {
        {"folder without audio", {(dir / "Docs").string()}, true},
        {"empty folder", {(dir / "Empty Folder").string()}, true},
        {"upper-case audio extension", {(dir / "Kick.WAV").string()}, true},
        {"m4a", {(dir / "mix.m4a").string()}, true},
        {"only non-audio files", {(dir / "cover.png").string(), (dir / "noext").string()}, false},
        {"missing audio file", {(dir / "missing.wav").string()}, false},
        {"empty list", {}, false},
        {"empty text", {""}, false},
        {"missing first, audio later",
         {(dir / "gone.wav").string(), (dir / "cover.png").string(), (dir / "Kick.WAV").string()},
         true},
        {"percent-escaped file URL", {escaped}, true},
        {"file URL of a missing file", {fileUrl(dir / "nothing.wav")}, false},
        {"file URL of a folder", {fileUrl(dir / "Empty Folder")}, true},
        {"web URL", {"https://example.com/a.wav"}, false},
    };
    // Each failure is reported with the case's description.
    for (const auto& c : cases)
        EXPECT_EQ(ImportDragPaths::pathsAcceptImport(c.paths), c.accepted) << c.what;
}

} // namespace
} // namespace quorvale::desktop
