/*
 * Tests the import scan and the rules it relies on: which extensions count as audio, how dropped
 * paths and file URLs become files, and how a scan yields entries with a relative path and group
 * key, a list of files skipped for too many channels, and a list of unreadable files. Fixtures are
 * short generated WAV files written into a temporary directory. `scan` passes a stop callback that
 * never asks to stop, so every test but the last sees a complete scan. Entries are compared as
 * sorted "relativePath|groupKey" strings, so scan order does not matter.
 */
#include "jobs/ImportJob.h"
#include "jobs/ImportRules.h"
#include "model/Text.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sndfile.h>

using namespace quorvale;
using namespace quorvale::testing;
namespace fs = std::filesystem;

namespace
{
// Writes 0.05 s of a 440 Hz sine at half amplitude as 16-bit PCM WAV at 44.1 kHz. The channel
// count defaults to stereo.
void wav(const fs::path& file, int channels = 2)
{
    writeAudio(file, sine(channels, 44100, 0.05, 440, 0.5), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

ImportResult scan(const std::vector<std::string>& paths)
{
    return scanImportPaths(paths, [] { return false; });
}

// Joins each entry's path and key with "|" and sorts the result, so a top-level file reads as
// "Mix.wav|" with an empty key.
std::vector<std::string> relativePaths(const ImportResult& r)
{
    std::vector<std::string> out;
    for (const auto& e : r.entries)
        out.push_back(e.relativePath + "|" + e.groupKey);
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

TEST(ImportRules, ExtensionListComesFromTheReaders)
{
    const auto& list = buildImportExtensions();
    // Every one of these must be present. The loop below then checks that each listed extension
    // starts with a dot, is already lower case and appears exactly once.
    for (const char* ext :
         {".wav", ".w64", ".rf64", ".aiff", ".aif", ".flac", ".ogg", ".mp3", ".m4a", ".caf"})
        EXPECT_NE(std::find(list.begin(), list.end(), ext), list.end()) << ext;
    for (const auto& ext : list)
    {
        EXPECT_EQ(ext[0], '.');
        EXPECT_EQ(ext, text::toLowerAscii(ext));
        EXPECT_EQ(std::count(list.begin(), list.end(), ext), 1);
    }
}

TEST(ImportRules, AudioFilesAreRecognisedByTheirExtensionOnly)
{
    // Matching ignores letter case and looks only at the last extension, so "archive.wav.zip" is
    // not audio.
    EXPECT_TRUE(isAudioFile("/x/Take.WAV"));
    EXPECT_TRUE(isAudioFile("/x/take.flac"));
    EXPECT_TRUE(isAudioFile("/x/Session.W64"));
    EXPECT_TRUE(isAudioFile("/x/session.rf64"));
    EXPECT_FALSE(isAudioFile("/x/Take"));
    EXPECT_FALSE(isAudioFile("/x/notes.txt"));
    EXPECT_FALSE(isAudioFile("/x/archive.wav.zip"));
}

TEST(ImportRules, DroppedPathsAndFileUrls)
{
    TempDir dir;
    const auto file = dir / "my take #1.wav";
    wav(file);
    // An empty drop gives an empty path, and a plain path comes back unchanged.
    EXPECT_EQ(fileFromDragPath(""), fs::path());
    EXPECT_EQ(fileFromDragPath(file.string()), file);
    // A file URL is percent-decoded: "%20" becomes a space and "%23" becomes "#", which names the
    // file created above.
    const std::string url = "file://" + (dir.path() / "my%20take%20%231.wav").string();
    EXPECT_EQ(fileFromDragPath(url), file);
    // When the decoded URL names nothing, the original text is used as a path, so the "%20" stays
    // in it.
    const auto missing = fileFromDragPath("file://" + (dir / "missing%20file.wav").string());
    EXPECT_TRUE(missing.is_absolute());
    EXPECT_NE(missing.string().find("missing%20file.wav"), std::string::npos)
        << "a URL to nothing falls back to the text read as a path";
    EXPECT_TRUE(fileFromDragPath("https://example.com/a.wav").is_absolute());
}

TEST(ImportScan, FolderTreeGetsRelativePathsAndGroupKeys)
{
    TempDir dir;
    const auto root = dir / "Session";
    wav(root / "Mix.wav");
    wav(root / "Drums/Kick.wav");
    // Mono files are accepted too, and the upper-case extension is kept as written in the relative
    // path.
    wav(root / "Drums/Snare.WAV", 1);
    wav(root / "Drums/Room/Amb.wav");
    quorvale::testing::writeFile(root / "notes.txt", "not audio");
    // Neither the text file nor the WAV with a broken header appears in entries or in skipped.
    quorvale::testing::writeFile(root / "Drums/broken.wav", "RIFF junk");
    const auto r = scan({root.string()});
    EXPECT_EQ(r.baseFolder, root.string());
    // The group key is the folder part of the relative path, empty for files at the root. The base
    // folder is the dropped folder itself.
    EXPECT_EQ(relativePaths(r),
              (std::vector<std::string>{"Drums/Kick.wav|Drums", "Drums/Room/Amb.wav|Drums/Room",
                                        "Drums/Snare.WAV|Drums", "Mix.wav|"}));
    EXPECT_TRUE(r.skipped.empty());
}

TEST(ImportScan, ABackslashInAFileNameStaysInTheRelativePath)
{
    TempDir dir;
    const auto root = dir / "Session";
    wav(root / "a\\b.wav");
    wav(root / "Drums/c\\d.wav");
    const auto r = scan({root.string()});
    // The group key reads the backslash as a separator; the path names the file that exists.
    EXPECT_EQ(relativePaths(r), (std::vector<std::string>{"Drums/c\\d.wav|Drums/c", "a\\b.wav|a"}));
    for (const auto& e : r.entries)
        EXPECT_TRUE(fs::exists(root / e.relativePath)) << e.relativePath;
}

TEST(ImportScan, EarlierOutputFoldersAreSkippedUnlessDroppedThemselves)
{
    TempDir dir;
    const auto root = dir / "Vocals";
    wav(root / "Lead.wav");
    // Both folder names look like earlier output folders, one with a level suffix and one in upper
    // case. Neither is entered when the root is scanned.
    wav(root / "Vocals_leveled_-23.0LUFS/Lead.wav");
    wav(root / "old_LEVELED/Lead.wav");
    const auto r = scan({root.string()});
    EXPECT_EQ(relativePaths(r), (std::vector<std::string>{"Lead.wav|"}));
    // Dropped directly, the same output folder is scanned, and its file gets the empty key as at
    // any root.
    const auto inner = scan({(root / "Vocals_leveled_-23.0LUFS").string()});
    EXPECT_EQ(relativePaths(inner), (std::vector<std::string>{"Lead.wav|"}));
}

TEST(ImportScan, LinkedFoldersBelowTheRootAreNotFollowedButADroppedLinkIs)
{
    TempDir dir;
    wav(dir / "elsewhere/Far.wav");
    wav(dir / "root/Near.wav");
    // A directory link inside the root is not followed, so Far.wav is not reached through it.
    fs::create_directory_symlink(dir / "elsewhere", dir / "root/link");
    EXPECT_EQ(relativePaths(scan({(dir / "root").string()})), (std::vector<std::string>{"Near.wav|"}));
    // A link that is itself the dropped path is followed, and its target's file is listed at the
    // top.
    fs::create_directory_symlink(dir / "elsewhere", dir / "dropped-link");
    EXPECT_EQ(relativePaths(scan({(dir / "dropped-link").string()})), (std::vector<std::string>{"Far.wav|"}));
}

TEST(ImportScan, MultichannelFilesAreListedAndUnreadableOnesIgnored)
{
    TempDir dir;
    wav(dir / "in/surround.wav", 6);
    wav(dir / "in/stereo.wav", 2);
    quorvale::testing::writeFile(dir / "in/empty.wav", "");
    const auto r = scan({(dir / "in").string()});
    // The six-channel file goes to skipped with its channel count, and the empty file goes to
    // unreadable. Only the stereo file becomes an entry.
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].path, (dir / "in/surround.wav").string());
    EXPECT_EQ(r.skipped[0].channelCount, 6);
    EXPECT_EQ(relativePaths(r), (std::vector<std::string>{"stereo.wav|"}));
    EXPECT_EQ(r.unreadable, (std::vector<std::string>{(dir / "in/empty.wav").string()}));

    // A probe with a fresh reader registry gives the same verdicts. A missing file shares the
    // reason code of an accepted one, so `accepted` must be checked on its own. A folder is not
    // accepted.
    const audio::AudioFormatRegistry registry;
    AudioImportRules probeRules(registry);
    EXPECT_EQ(probeRules.probe(dir / "in/surround.wav").reason, ImportProbe::tooManyChannels);
    EXPECT_EQ(probeRules.probe(dir / "in/empty.wav").reason, ImportProbe::unreadable);
    EXPECT_EQ(probeRules.probe(dir / "in/missing.wav").reason, ImportProbe::acceptedOrMissing);
    EXPECT_FALSE(probeRules.probe(dir / "in").accepted);
    EXPECT_TRUE(probeRules.probe(dir / "in/stereo.wav").accepted);
    EXPECT_EQ(probeRules.probe(dir / "in/stereo.wav").channelCount, 2);
}

TEST(ImportScan, DroppedFilesAreGroupedByTheirFolderAndMayRepeat)
{
    TempDir dir;
    wav(dir / "a/One.wav");
    wav(dir / "b/Two.wav");
    const auto one = (dir / "a/One.wav").string();
    // The same file dropped twice yields two entries. With loose files, the base folder is the
    // first file's folder, and each key is the file's full parent folder rather than a relative
    // one.
    const auto r = scan({one, (dir / "b/Two.wav").string(), one});
    ASSERT_EQ(r.entries.size(), 3u) << "duplicates are the controller's to remove";
    EXPECT_EQ(r.baseFolder, (dir / "a").string());
    EXPECT_EQ(r.entries[0].relativePath, "One.wav");
    EXPECT_EQ(r.entries[0].groupKey, (dir / "a").string());
    EXPECT_EQ(r.entries[1].groupKey, (dir / "b").string());
}

TEST(ImportScan, TwoFoldersShareTheEmptyKeyAtTheTopAndTheFirstIsTheBase)
{
    TempDir dir;
    wav(dir / "x/X.wav");
    wav(dir / "y/Y.wav");
    const auto r = scan({(dir / "x").string(), (dir / "y").string()});
    // With two folders dropped, the first is the base. Each file sits at the top of its own
    // folder, so both get the empty key.
    EXPECT_EQ(r.baseFolder, (dir / "x").string());
    EXPECT_EQ(relativePaths(r), (std::vector<std::string>{"X.wav|", "Y.wav|"}));
}

TEST(ImportScan, StopsWhenAskedAndKeepsWhatWasScanned)
{
    TempDir dir;
    for (int i = 0; i < 5; ++i)
        wav(dir / ("f/" + std::to_string(i) + ".wav"));
    int polls = 0;
    // The stop callback answers true from its fifth call, so the scan ends early. Only fewer than
    // five entries are required, because the scan's polling rate is not fixed here.
    const auto r = scanImportPaths({(dir / "f").string()}, [&polls] { return ++polls > 4; });
    EXPECT_LT(r.entries.size(), 5u);
}
