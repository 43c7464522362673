// A source that changed or went away after it was measured is never rendered with its planned gain.
#include "export/SourceCheck.h"

#include "ExportFixtures.h"
#include "export/BatchProcessor.h"
#include "support/AudioFixtures.h"
#include "support/LanguageScope.h"
#include "support/TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <sndfile.h>

using namespace quorvale;
using namespace quorvale::testing;
namespace fs = std::filesystem;

namespace
{

// Writes a 0.5 s, 60 Hz mono 16-bit WAV, so rewrites of the same length keep the same file size.
void kick(const fs::path& file, double amplitude)
{
    writeAudio(file, sine(1, 48000, 0.5, 60, amplitude), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// Renders at unity gain with messages in the given language; returns "" on success and a
// placeholder when the failure carries no text, so a silent failure cannot pass as success.
std::string renderError(UiLanguage language, const FileEntry& entry, const AppSettings& settings,
                        const fs::path& importFolder, fs::path& written)
{
    LanguageScope scope(language);
    const audio::AudioFormatRegistry registry;
    const BatchProcessor processor(registry);
    std::string error;
    if (!processor.processFile(entry, settings, importFolder, 1.0, error, nullptr, written))
        return error.empty() ? "failed without a reason" : error;
    return {};
}

} // namespace

TEST(SourceCheck, ARenderRefusesASourceChangedOrGoneSinceItsMeasurement)
{
    const std::string changedEn = "Changed since it was analyzed; analyze again";
    const std::string changedZh = "分析后已被修改；请重新分析";
    // Each case changes the source between recording and rendering; empty messages mean the render
    // must go ahead.
    const struct
    {
        const char* what;
        std::function<void(const fs::path&)> afterMeasuring;
        std::string english;
        std::string chinese;
    } cases[] = {
        {"untouched", [](const fs::path&) {}, "", ""},
        {"rewritten with other content", [](const fs::path& f) { kick(f, 0.1); }, changedEn, changedZh},
        {"longer",
         [](const fs::path& f)
         { writeAudio(f, sine(1, 48000, 0.7, 60, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
         changedEn, changedZh},
        {"same size, new time",
         [](const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(3)); },
         changedEn, changedZh},
        {"removed", [](const fs::path& f) { fs::remove(f); }, "No longer found; analyze again",
         "分析后已找不到该文件；请重新分析"},
        {"replaced by a folder",
         [](const fs::path& f)
         {
             // A folder now has the file's name, which counts as changed, not as gone.
             fs::remove(f);
             fs::create_directories(f);
         },
         changedEn, changedZh},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so no output from a previous case is left behind.
        TempDir dir;
        const auto source = dir / "in/Kick.wav";
        kick(source, 0.5);
        auto entry = exportEntry(source, dir / "in");
        // Records the source's state as measured; its size must come out positive.
        recordSourceState(entry);
        ASSERT_GT(entry.sourceSize, 0);
        c.afterMeasuring(source);
        EXPECT_EQ(sourceChangedSinceMeasured(entry), !c.english.empty());

        fs::path written;
        const auto settings = exportSettings(dir / "out");
        // Rendered once per language; when the source is untouched, the second render replaces the
        // first output.
        EXPECT_EQ(renderError(UiLanguage::english, entry, settings, dir / "in", written), c.english);
        EXPECT_EQ(renderError(UiLanguage::chinese, entry, settings, dir / "in", written), c.chinese);
        const auto folder = dir / "out/in_leveled_-18.0RMS";
        // A refused render creates no file, and leaves at most an empty folder.
        if (c.english.empty())
            EXPECT_EQ(listTree(folder), std::vector<std::string>{"Kick.wav"});
        else
            EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << "nothing written, nothing left";
    }
}

TEST(SourceCheck, AnEntryWithNothingRecordedIsRenderedAsBefore)
{
    TempDir dir;
    const auto source = dir / "in/Kick.wav";
    kick(source, 0.5);
    const auto entry = exportEntry(source, dir / "in");
    // exportEntry records nothing, and -1 marks that state.
    ASSERT_EQ(entry.sourceSize, -1);
    // The content changes, yet with nothing recorded to compare against, the render still goes
    // ahead.
    kick(source, 0.25);
    EXPECT_FALSE(sourceChangedSinceMeasured(entry));
    fs::path written;
    EXPECT_EQ(renderError(UiLanguage::english, entry, exportSettings(dir / "out"), dir / "in", written), "");
    EXPECT_TRUE(fs::exists(written));
}

TEST(SourceCheck, ASourceThatCannotBeLookedAtIsLeftToTheReader)
{
    // A name too long to look at is no proof that the file changed.
    TempDir dir;
    FileEntry entry;
    // One name component of 304 characters, longer than common file systems allow, so looking at
    // it fails with an error other than not-found.
    entry.file = dir / (std::string(300, 'x') + ".wav");
    // A recorded size is set by hand, as if the file had been measured.
    entry.sourceSize = 10;
    EXPECT_FALSE(sourceChangedSinceMeasured(entry));
    EXPECT_EQ(sourceChangeSinceMeasured(entry), "");
    recordSourceState(entry);
    // Recording fails the same way and resets the size to -1.
    EXPECT_EQ(entry.sourceSize, -1) << "nothing recorded for a source that cannot be looked at";
}
