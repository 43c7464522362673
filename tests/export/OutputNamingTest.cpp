/*
 * Checks how export output paths are chosen: a folder named after the import folder and the target
 * level, a file name shaped by the naming mode and export format, a fallback that keeps an export
 * from landing on its own source, and collision numbering across a batch. resolveOutputFile gives
 * one entry's path, ensureWritableOutputPath guards against the source, and assignOutputPaths
 * fills outputPath for every exported entry of a batch.
 */
#include "ExportFixtures.h"
#include "export/BatchProcessor.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace quorvale;
using namespace quorvale::testing;
namespace fs = std::filesystem;

// With the default naming the file keeps its name, only the extension follows the format, and the
// Toms folder from the relative path is kept below the export folder.
TEST(OutputNaming, NameFolderAndExtensionFollowTheSettings)
{
    FileEntry entry;
    entry.file = "/in/Drums/Toms/Floor Tom.aif";
    entry.relativePath = "Toms/Floor Tom.aif";
    AppSettings settings = exportSettings("/out");
    EXPECT_EQ(BatchProcessor::resolveOutputFile(entry, settings, "/in/Drums"),
              "/out/Drums_leveled_-18.0RMS/Toms/Floor Tom.wav");
    settings.namingMode = NamingMode::suffix;
    settings.exportFormat = ExportFormat::flac;
    EXPECT_EQ(BatchProcessor::resolveOutputFile(entry, settings, "/in/Drums"),
              "/out/Drums_leveled_-18.0RMS/Toms/Floor Tom_leveled.flac");
    settings.exportFormat = ExportFormat::aiff;
    // With no output directory, the export folder is made inside the import folder itself.
    settings.outputDirectory.clear();
    EXPECT_EQ(BatchProcessor::resolveOutputFile(entry, settings, "/in/Drums"),
              "/in/Drums/Drums_leveled_-18.0RMS/Toms/Floor Tom_leveled.aiff");
}

TEST(OutputNaming, NeverTheSourceItself)
{
    struct Case
    {
        const char* file;
        const char* source;
        const char* ext;
        const char* expected;
    };
    // Each row gives a candidate output, the source and the target extension. When the candidate,
    // with that extension, names the source, the result is the source's own path plus _leveled, so
    // the source's spelling wins in the letter-case rows. A different extension or folder leaves
    // the candidate as it is.
    const Case cases[] = {
        {"/in/Kick.wav", "/in/Kick.wav", "wav", "/in/Kick_leveled.wav"},
        {"/in/kick.WAV", "/in/Kick.wav", "wav", "/in/Kick_leveled.wav"},
        {"/in/./sub/../Kick.aif", "/in/Kick.aiff", "aiff", "/in/Kick_leveled.aiff"},
        {"/in/Kick.wav", "/in/Kick.wav", "flac", "/in/Kick.flac"},
        {"/out/Kick.wav", "/in/Kick.wav", "wav", "/out/Kick.wav"},
        {"/in/Überkick.wav", "/in/ÜBERKICK.WAV", "wav", "/in/ÜBERKICK_leveled.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ensureWritableOutputPath(c.file, c.source, c.ext), c.expected) << c.file;
}

TEST(OutputNaming, SameFileThroughALinkedFolderIsTheSource)
{
    TempDir dir;
    writeFile(dir / "in/Kick.wav", "source");
    fs::create_directory_symlink(dir / "in", dir / "linked");
    // The link reaches the very same file, so it counts as the source, and the result is built on
    // the source's real folder.
    EXPECT_EQ(ensureWritableOutputPath(dir / "linked/Kick.wav", dir / "in/Kick.wav", "wav"),
              dir / "in/Kick_leveled.wav");
}

TEST(OutputNaming, KeepNamingIntoTheSourceFolderWritesBesideTheSource)
{
    // A source that already lies in the folder an export of /in/Vox writes to.
    FileEntry entry;
    entry.file = "/in/Vox_leveled_-18.0RMS/Lead.wav";
    entry.relativePath = "Lead.wav";
    const AppSettings settings = exportSettings("/in");
    // Keep naming would give /in/Vox_leveled_-18.0RMS/Lead.wav, which is the source itself, so
    // _leveled is added anyway.
    EXPECT_EQ(BatchProcessor::resolveOutputFile(entry, settings, "/in/Vox"),
              "/in/Vox_leveled_-18.0RMS/Lead_leveled.wav");
}

TEST(OutputNaming, BatchCollisionsIgnoreLetterCase)
{
    AppSettings settings = exportSettings("/out");
    settings.namingMode = NamingMode::suffix;
    std::vector<FileEntry> entries(5);
    entries[0].file = "/a/Kick.wav";
    entries[1].file = "/b/kick.WAV";
    entries[2].file = "/c/KICK.aif";
    entries[3].file = "/d/Kick.wav";
    entries[4].file = "/e/Snare.wav";
    for (auto& e : entries)
    {
        e.relativePath = e.file.filename().string();
        e.status = EntryStatus::analyzed;
    }
    entries[2].status = EntryStatus::warning;
    entries[3].status = EntryStatus::failed; // not exported: keeps its path and takes none
    entries[3].outputPath = "kept";
    // The three Kick files share one target name whatever their case or extension, and take _2 and
    // _3 in batch order while keeping their own spelling. The warning entry still gets a path.
    BatchProcessor::assignOutputPaths(entries, settings, "/drop");
    EXPECT_EQ(entries[0].outputPath, "/out/drop_leveled_-18.0RMS/Kick_leveled.wav");
    EXPECT_EQ(entries[1].outputPath, "/out/drop_leveled_-18.0RMS/kick_leveled_2.wav");
    EXPECT_EQ(entries[2].outputPath, "/out/drop_leveled_-18.0RMS/KICK_leveled_3.wav");
    EXPECT_EQ(entries[3].outputPath, "kept");
    EXPECT_EQ(entries[4].outputPath, "/out/drop_leveled_-18.0RMS/Snare_leveled.wav");
}

TEST(OutputNaming, CollisionSuffixMayItselfCollide)
{
    AppSettings settings = exportSettings("/out");
    std::vector<FileEntry> entries(3);
    entries[0].file = "/a/Kick_2.wav";
    entries[1].file = "/b/Kick.wav";
    entries[2].file = "/c/Kick.wav";
    for (auto& e : entries)
    {
        e.relativePath = e.file.filename().string();
        e.status = EntryStatus::analyzed;
    }
    BatchProcessor::assignOutputPaths(entries, settings, "/drop");
    EXPECT_EQ(entries[0].outputPath, "/out/drop_leveled_-18.0RMS/Kick_2.wav");
    EXPECT_EQ(entries[1].outputPath, "/out/drop_leveled_-18.0RMS/Kick.wav");
    // Entry 2 would take Kick_2.wav, but entry 0 already holds that name, so the numbering moves
    // on to _3.
    EXPECT_EQ(entries[2].outputPath, "/out/drop_leveled_-18.0RMS/Kick_3.wav");
}
