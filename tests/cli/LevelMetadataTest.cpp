// quorvale-cli level keeps a stem's metadata in its leveled copy unless --no-metadata says otherwise.
#include "CliRunner.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sndfile.h>

using namespace quorvale::testing;
namespace fs = std::filesystem;

namespace
{
// The write buffer holds a 1024-byte coding history. The read one below is larger, giving room for
// a longer history in the leveled copy.
typedef SF_BROADCAST_INFO_VAR(1024) BroadcastInfo;
typedef SF_BROADCAST_INFO_VAR(16384) LongBroadcastInfo;

// A stem with a title and a Broadcast WAV time stamp (one hour into the session).
void writeStem(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 48000;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr);
    sf_set_string(sf, SF_STR_TITLE, "Keys");
    auto bext = std::make_unique<BroadcastInfo>();
    // Zeroing first leaves every unset bext field, such as the high word of the time reference, at
    // 0.
    std::memset(bext.get(), 0, sizeof *bext);
    std::strcpy(bext->description, "Keys stem");
    // The time reference counts samples, so one hour at 48 kHz is 48000 × 3600 = 172,800,000,
    // which fits in the low 32 bits.
    bext->time_reference_low = 48000u * 3600u;
    ASSERT_EQ(sf_command(sf, SFC_SET_BROADCAST_INFO, bext.get(), sizeof *bext), SF_TRUE);
    const auto tone = sine(2, 48000, 1.0, 440.0, 0.1);
    std::vector<float> interleaved;
    // libsndfile writes frames interleaved, so the per-channel vectors are merged frame by frame.
    for (std::size_t i = 0; i < tone[0].size(); ++i)
        for (const auto& channel : tone)
            interleaved.push_back(channel[i]);
    sf_writef_float(sf, interleaved.data(), static_cast<sf_count_t>(tone[0].size()));
    sf_close(sf);
}

// The defaults describe a folder where no WAV could be opened.
struct Carried
{
    bool opened = false;
    std::string title;
    bool bext = false;
    std::uint32_t timeReference = 0;
};

// What the one WAV below `folder` carries.
Carried carriedBy(const fs::path& folder)
{
    Carried carried;
    if (!fs::exists(folder))
        return carried;
    // Each readable WAV overwrites the fields, and a title only when one is present. The tests
    // make exactly one WAV per folder.
    for (const auto& item : fs::recursive_directory_iterator(folder))
    {
        if (item.path().extension() != ".wav")
            continue;
        SF_INFO info{};
        SNDFILE* sf = sf_open(item.path().c_str(), SFM_READ, &info);
        if (sf == nullptr)
            continue;
        carried.opened = true;
        if (const char* title = sf_get_string(sf, SF_STR_TITLE))
            carried.title = title;
        auto bext = std::make_unique<LongBroadcastInfo>();
        // bext turns true only when the chunk can be read, so a copy without one leaves bext false
        // and the time reference 0.
        if (sf_command(sf, SFC_GET_BROADCAST_INFO, bext.get(), sizeof *bext) == SF_TRUE)
        {
            carried.bext = true;
            carried.timeReference = bext->time_reference_low;
        }
        sf_close(sf);
    }
    return carried;
}
} // namespace

TEST(LevelMetadata, CopiesKeepTheStemsMetadataUnlessNoMetadataIsGiven)
{
    TempDir dir;
    writeStem(dir / "in/Keys.wav");
    auto r = runCli({"level", (dir / "in").string(), "--rms", "-20", "--output", (dir / "kept").string()},
                    dir / "config");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto kept = carriedBy(dir / "kept");
    ASSERT_TRUE(kept.opened) << r.out;
    EXPECT_EQ(kept.title, "Keys");
    EXPECT_TRUE(kept.bext);
    // The time stamp comes through unchanged, not shifted by the leveling.
    EXPECT_EQ(kept.timeReference, 48000u * 3600u);

    r = runCli({"level", (dir / "in").string(), "--rms", "-20", "--output", (dir / "bare").string(),
                "--no-metadata"},
               dir / "config");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto bare = carriedBy(dir / "bare");
    ASSERT_TRUE(bare.opened) << r.out;
    // With --no-metadata the copy still opens, but carries neither the title nor a bext chunk.
    EXPECT_EQ(bare.title, "");
    EXPECT_FALSE(bare.bext);
}

TEST(LevelMetadata, HelpNamesTheFlagAndSaveSettingsStoresIt)
{
    TempDir dir;
    const auto help = runCli({"level", "--help"}, dir / "config");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--no-metadata"), std::string::npos) << help.out;

    // Parsing with exceptions off turns non-JSON output into a discarded value, so the lookup
    // fails the expectation instead of throwing.
    const auto settingsJson = [&dir]
    {
        const auto r = runCli({"settings", "--json"}, dir / "config");
        return nlohmann::json::parse(r.out, nullptr, false);
    };
    EXPECT_EQ(settingsJson()["keepMetadata"], true) << "on until turned off";
    writeStem(dir / "in/Keys.wav");
    const auto r = runCli({"level", (dir / "in").string(), "--dry-run", "--no-metadata", "--save-settings"},
                          dir / "config");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // --save-settings on a dry run stores --no-metadata as keepMetadata false.
    EXPECT_EQ(settingsJson()["keepMetadata"], false);
}
