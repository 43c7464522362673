// quorvale-cli level --preset: the written files reach each preset's level and respect its ceiling,
// measured by an independent meter; options given with a preset override it; bad names are usage
// errors; "level --help" lists what each preset sets.
#include "CliRunner.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <cmath>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

using namespace quorvale::testing;
namespace fs = std::filesystem;

namespace
{
// Holds integrated loudness in LUFS and the highest true peak over all channels in dBTP.
struct Loudness
{
    double lufs;
    double truePeakDb;
};

// Integrated loudness and true peak after libebur128, which the product never uses.
Loudness referenceLoudness(const fs::path& file)
{
    // Interleaves the channels and feeds every frame to libebur128 in one call. It then takes the
    // global loudness and the largest per-channel true peak, which is linear. A peak of 0.891, for
    // example, gives 20·log10(0.891) ≈ -1.0 dBTP. A silent file would give a peak of 0 and minus
    // infinity.
    double rate = 0;
    const auto samples = readAudio(file, &rate);
    const auto channels = static_cast<unsigned>(samples.size());
    ebur128_state* state =
        ebur128_init(channels, static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved;
    interleaved.reserve(samples[0].size() * channels);
    for (std::size_t i = 0; i < samples[0].size(); ++i)
        for (const auto& channel : samples)
            interleaved.push_back(channel[i]);
    ebur128_add_frames_float(state, interleaved.data(), samples[0].size());
    Loudness out{};
    ebur128_loudness_global(state, &out.lufs);
    double peak = 0;
    for (unsigned c = 0; c < channels; ++c)
    {
        double p = 0;
        ebur128_true_peak(state, c, &p);
        peak = std::max(peak, p);
    }
    out.truePeakDb = 20.0 * std::log10(peak);
    ebur128_destroy(&state);
    return out;
}

// Mean square over every sample of every channel, in decibels. A sine of amplitude 0.05 has a mean
// square of 0.00125, which gives about -29.0 dBFS.
double rmsDbfs(const fs::path& file)
{
    const auto samples = readAudio(file);
    double sum = 0;
    std::size_t count = 0;
    for (const auto& channel : samples)
        for (float s : channel)
        {
            sum += static_cast<double>(s) * s;
            ++count;
        }
    return 10.0 * std::log10(sum / static_cast<double>(count));
}

// The largest absolute sample of any channel, in decibels, so 0.9 gives about -0.92 dBFS.
double samplePeakDbfs(const fs::path& file)
{
    double peak = 0;
    for (const auto& channel : readAudio(file))
        for (float s : channel)
            peak = std::max(peak, std::fabs(static_cast<double>(s)));
    return 20.0 * std::log10(peak);
}

// A steady tone, and the same tone with one loud click that no preset's ceiling lets through at
// the tone's target gain.
fs::path makeBatch(const fs::path& root)
{
    // At about -29 dBFS RMS, the audiobook target of -20 needs roughly +9 dB of gain. Both files
    // share this tone.
    writeAudio(root / "Tone.wav", sine(2, 48000, 4.0, 997, 0.05), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    auto clicked = sine(2, 48000, 4.0, 997, 0.05);
    for (auto& channel : clicked)
        channel[96000] = 0.9f;
    writeAudio(root / "Click.wav", clicked, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    return root;
}

// Keys each entry's output path by the source's file name, so two sources with the same name in
// different subfolders would collide. These batches have two names at the top level only.
std::map<std::string, fs::path> outputsByName(const nlohmann::json& report)
{
    std::map<std::string, fs::path> out;
    for (const auto& e : report["entries"])
        out[fs::path(e["path"].get<std::string>()).filename().string()] = e["outputPath"].get<std::string>();
    return out;
}
} // namespace

TEST(LevelPreset, EachPresetLevelsToItsTargetUnderItsCeiling)
{
    struct Case
    {
        std::string id;
        bool lufs;
        double level;
        double ceiling; // dBTP for loudness presets, dBFS sample peak for the RMS one
    };
    // These expected values match the lines the help test checks.
    const std::vector<Case> cases = {
        {"ebu", true, -23.0, -1.0},     {"atsc", true, -24.0, -2.0},       {"streaming", true, -14.0, -1.0},
        {"podcast", true, -16.0, -1.0}, {"audiobook", false, -20.0, -3.0},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        // Each preset gets its own source folder, so its outputs do not mix with another preset's.
        // The shared config folder must stay free of settings.
        const auto root = makeBatch(dir / c.id);
        const auto r =
            runCli({"level", root.string(), "--preset", c.id, "--json", "--lang", "en"}, dir / "config");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const auto outputs = outputsByName(nlohmann::json::parse(r.out));
        ASSERT_EQ(outputs.size(), 2u) << r.out;
        const auto& tone = outputs.at("Tone.wav");
        const auto& click = outputs.at("Click.wav");
        ASSERT_TRUE(fs::exists(tone) && fs::exists(click)) << r.out;
        // The output path names the mode, LUFS or RMS, that the preset chose.
        EXPECT_NE(tone.string().find(c.lufs ? "LUFS" : "RMS"), std::string::npos) << tone;

        if (c.lufs)
        {
            EXPECT_NEAR(referenceLoudness(tone).lufs, c.level, 0.2);
            const auto clicked = referenceLoudness(click);
            // A 0.1 dB margin allows for the reference meter measuring true peak differently from
            // the product.
            EXPECT_LE(clicked.truePeakDb, c.ceiling + 0.1) << "the ceiling is enforced";
            // The ceiling holds the clicked file's gain back, so it lands more than 1 dB short of
            // the target.
            EXPECT_LT(clicked.lufs, c.level - 1.0) << "so the clicked file stays below the target";
        }
        else
        {
            EXPECT_NEAR(rmsDbfs(tone), c.level, 0.2);
            // Sample peak needs no oversampling, so its margin is tighter at 0.05 dB.
            EXPECT_LE(samplePeakDbfs(click), c.ceiling + 0.05) << "the sample-peak ceiling is enforced";
            EXPECT_LT(rmsDbfs(click), c.level - 1.0);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "config/Quorvale/Quorvale.settings"))
        << "the user's settings are never written";
}

TEST(LevelPreset, OptionsGivenWithAPresetOverrideWhatItSets)
{
    TempDir dir;
    const auto root = makeBatch(dir / "Batch");
    const auto saved = dir / "saved.settings";
    // --lufs and --ceiling replace what ebu sets for level and ceiling, while the mode and peak
    // settings come from the preset. --settings-file sends the saved settings to `saved` instead
    // of the config folder.
    const auto r = runCli({"level", root.string(), "--preset", "ebu", "--lufs", "-16", "--ceiling", "-2",
                           "--dry-run", "--save-settings", "--settings-file", saved.string()},
                          dir / "config");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto text = readFile(saved);
    // targetMode 1 is the LUFS mode, and the true-peak flags show that ebu's peak handling
    // survived the overrides.
    for (const auto* expected :
         {R"(name="targetMode" val="1")", R"(name="targetLufs" val="-16.0")",
          R"(name="peakCeilingDb" val="-2.0")", R"(name="useTruePeakForWarning" val="1")",
          R"(name="enforcePeakCeiling" val="1")"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

    // A preset that turns the ceiling on, turned off again by the option.
    const auto r2 = runCli({"level", root.string(), "--preset", "audiobook", "--no-ceiling", "--dry-run",
                            "--save-settings", "--settings-file", saved.string()},
                           dir / "config");
    // The same file is saved over, so text2 reflects only this second run.
    ASSERT_EQ(r2.exitCode, 0) << r2.err;
    const auto text2 = readFile(saved);
    // Audiobook uses RMS, targetMode 0. Its -3 ceiling stays stored, but --no-ceiling clears
    // enforcement and the true-peak flag.
    for (const auto* expected :
         {R"(name="targetMode" val="0")", R"(name="targetRmsDbfs" val="-20.0")",
          R"(name="peakCeilingDb" val="-3.0")", R"(name="useTruePeakForWarning" val="0")",
          R"(name="enforcePeakCeiling" val="0")"})
        EXPECT_NE(text2.find(expected), std::string::npos) << expected << "\n" << text2;
}

TEST(LevelPreset, HelpListsEveryPresetWithWhatItSets)
{
    TempDir dir;
    const auto r = runCli({"level", "--help"}, dir / "config");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The whole lines are matched, including the padding that aligns the descriptions.
    for (const auto* line : {"ebu        EBU R128 broadcast: -23 LUFS, true peak ceiling -1 dBTP",
                             "atsc       ATSC A/85 broadcast: -24 LUFS, true peak ceiling -2 dBTP",
                             "streaming  Streaming music: -14 LUFS, true peak ceiling -1 dBTP",
                             "podcast    Podcast / spoken word: -16 LUFS, true peak ceiling -1 dBTP",
                             "audiobook  Audiobook: -20 dBFS RMS, sample peak ceiling -3 dBFS"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.out.find("--preset"), std::string::npos);
    EXPECT_NE(r.out.find("override"), std::string::npos) << "says how it combines with the other options";
}

TEST(LevelPreset, AnUnknownPresetIsAUsageErrorAndWritesNothing)
{
    TempDir dir;
    const auto root = makeBatch(dir / "Batch");
    // The four bad names are an unknown name, a known one in the wrong case, an empty string and a
    // list of two. Each must exit 2 and name --preset on stderr.
    for (const std::string bad : {"r128", "EBU", "", "ebu,podcast"})
    {
        SCOPED_TRACE(bad);
        const auto r = runCli({"level", root.string(), "--preset", bad}, dir / "config");
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("--preset"), std::string::npos) << r.err;
    }
    std::vector<fs::path> left;
    for (const auto& item : fs::directory_iterator(root))
        left.push_back(item.path().filename());
    // Only Tone.wav and Click.wav remain, so none of the failed runs made an output folder.
    EXPECT_EQ(left.size(), 2u) << "no output folder was made";
}
