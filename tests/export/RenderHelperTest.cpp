// With a hardware thread to spare, a helper writes the blocks while the next ones are read and
// dithered. The written file must be the same, byte for byte, with or without it, and when the helper
// is let go in the middle of a file.
#include "ExportFixtures.h"
#include "audio/HelperThread.h"
#include "export/BatchProcessor.h"
#include "support/AudioFixtures.h"
#include "support/ExportChecks.h"
#include "support/SpareThreads.h"
#include "support/TempDir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <sndfile.h>
#include <thread>

using namespace quorvale;
using namespace quorvale::testing;
namespace fs = std::filesystem;

namespace
{

// The written file's bytes, apart from the second it was written at.
std::string renderBytes(const FileEntry& entry, const AppSettings& settings, const fs::path& importFolder,
                        double gain)
{
    const audio::AudioFormatRegistry registry;
    const BatchProcessor processor(registry);
    std::string error;
    fs::path output;
    EXPECT_TRUE(processor.processFile(entry, settings, importFolder, gain, error, nullptr, output)) << error;
    return withoutPeakTime(readFile(output));
}

class RenderHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::thread::hardware_concurrency() < 2)
            GTEST_SKIP() << "no hardware thread to spare for a helper";
        // Several 65536-frame blocks and a short last one.
        source = dir / "in/Take.wav";
        writeAudio(source, concat(noise(2, 48000, 4.0, 0.3, 21), sine(2, 48000, 1.3, 440, 0.8)), 48000,
                   SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    }

    TempDir dir;
    fs::path source;
};

} // namespace

TEST_F(RenderHelperTest, SameBytesWithAndWithoutAHelper)
{
    struct Case
    {
        ExportFormat format;
        ExportBitDepth depth;
        double gain;
    };
    for (const Case c : {Case{ExportFormat::wav, ExportBitDepth::bits24, 0.7},
                         Case{ExportFormat::wav, ExportBitDepth::bits16, 1.6},
                         Case{ExportFormat::wav, ExportBitDepth::bits32, 0.7},
                         Case{ExportFormat::aiff, ExportBitDepth::bits24, 0.7},
                         Case{ExportFormat::flac, ExportBitDepth::bits16, 0.7},
                         Case{ExportFormat::wav, ExportBitDepth::source, 1.0}})
    {
        SCOPED_TRACE(std::string(exportFormatName(c.format)) + ", depth setting " +
                     std::to_string(static_cast<int>(c.depth)) + ", gain " + std::to_string(c.gain));
        auto settings = exportSettings(dir / "out");
        settings.exportFormat = c.format;
        settings.exportBitDepth = c.depth;
        const auto entry = exportEntry(source, dir / "in");
        std::string alone;
        {
            const NoSpareThreads full;
            alone = renderBytes(entry, settings, dir / "in", c.gain);
        }
        ASSERT_EQ(audio::FileWorkScope::busyHelpers(), 0);
        const auto helped = renderBytes(entry, settings, dir / "in", c.gain);
        ASSERT_FALSE(alone.empty());
        EXPECT_TRUE(helped == alone) << helped.size() << " vs " << alone.size()
                                     << " bytes, first difference at " << firstDifference(helped, alone);
    }
}

// Other file work starting and stopping meanwhile makes a render give up its helper at some block (or
// never get one); every outcome must be the same file.
TEST_F(RenderHelperTest, LettingTheHelperGoMidFileChangesNothing)
{
    const auto settings = exportSettings(dir / "out");
    const auto entry = exportEntry(source, dir / "in");
    std::string reference;
    {
        const NoSpareThreads full;
        reference = renderBytes(entry, settings, dir / "in", 0.5);
    }
    const SpareThreadsComeAndGo contender;
    for (int round = 0; round < 10; ++round)
        EXPECT_TRUE(renderBytes(entry, settings, dir / "in", 0.5) == reference) << "round " << round;
}
