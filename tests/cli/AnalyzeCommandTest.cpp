/*
 * Runs the built command-line tool's analyze subcommand against a small audio tree made fresh for
 * each test, and checks its JSON, CSV and table output, its exit statuses, and how it handles
 * saved settings and language. SetUp writes the tree under a temporary root. runJson puts the
 * subcommand and the JSON flag in front of the arguments, runs the tool with the fixture's config
 * folder as configuration home, checks the exit status and parses standard output. Tests that
 * inspect CSV, tables or standard error call runCli directly with the same config folder. Some
 * tests add files of their own under the root before running.
 */
#include "CliRunner.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <tuple>

namespace quorvale
{
namespace
{
namespace fs = std::filesystem;

// Each test gets its own fixture instance, so the temporary tree and config folder are rebuilt for
// every test.
class AnalyzeCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A small tree: two tones at known levels, a sub-folder, an upper-case extension, a text
        // file, a linked folder that must not be followed, and a file that is not audio at all.
        const double a = std::pow(10.0, -20.0 / 20.0);
        // The stereo 24-bit tone has amplitude a = 10^(-20/20) = 0.1, a -20 dBFS peak. The mono
        // FLAC below uses a/10 = 0.01, a -40 dBFS peak, which the settings test compares against a
        // -30 dBFS threshold.
        testing::writeAudio(root / "album" / "loud.wav", testing::sine(2, 48000, 3.0, 1000, a), 48000,
                            SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        testing::writeAudio(root / "album" / "Drums" / "Kick.FLAC",
                            testing::sine(1, 44100, 2.0, 1000, a / 10), 44100,
                            SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        testing::writeFile(root / "album" / "notes.txt", "not audio");
        fs::create_directories(root / "elsewhere");
        testing::writeAudio(root / "elsewhere" / "outside.wav", testing::sine(1, 48000, 1.0, 1000, 0.5),
                            48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // The link points at elsewhere, so outside.wav would show up in a scan of album only if
        // the link were followed; the first test expects exactly two entries.
        fs::create_directory_symlink(root / "elsewhere", root / "album" / "link");
        // The file has a .wav extension, so it is picked up as audio, but its content cannot be
        // decoded; the tests expect a format error for it rather than the file being skipped.
        testing::writeFile(root / "broken.wav", "RIFF....WAVEfmt but nothing sensible follows");
        // The config folder stays empty unless a test writes a settings file into it.
        fs::create_directories(config);
    }

    // args is taken by value so the subcommand and --json can be put at the front. The exit status
    // is checked without stopping the test, with standard error as the message. Parsing standard
    // output throws if the tool printed no valid JSON.
    nlohmann::ordered_json runJson(std::vector<std::string> args, int expectedExit = 0)
    {
        args.insert(args.begin(), {"analyze", "--json"});
        const auto r = testing::runCli(args, config);
        EXPECT_EQ(r.exitCode, expectedExit) << r.err;
        return nlohmann::ordered_json::parse(r.out);
    }

    // root is declared before config because config is built from it, and members are initialised
    // in declaration order.
    testing::TempDir root;
    fs::path config = root / "config";
};

TEST_F(AnalyzeCommand, JsonReportsEveryAudioFileOfAFolderTreeInFullPrecision)
{
    // --lufs selects loudness mode, and --no-true-peak makes peakDb the plain sample peak.
    const auto j = runJson({"--lufs", "--no-true-peak", (root / "album").string()});
    ASSERT_EQ(j.size(), 2u); // the text file and the linked folder are left out
    // The expected order puts Drums/Kick.FLAC before loud.wav, which matches byte-wise ordering
    // because 'D' sorts before 'l'. The match also shows that the upper-case .FLAC extension is
    // accepted.
    EXPECT_EQ(j[0]["path"], (root / "album" / "Drums" / "Kick.FLAC").string());
    EXPECT_EQ(j[1]["path"], (root / "album" / "loud.wav").string());
    const auto& loud = j[1];
    // These comparisons can be exact: 3 s at 48000 Hz is a whole 144000 frames, and the sample
    // rate is written as a floating-point number.
    EXPECT_EQ(loud["durationSeconds"], 3.0);
    EXPECT_EQ(loud["sampleRate"], 48000.0);
    EXPECT_EQ(loud["channels"], 2);
    EXPECT_EQ(loud["valid"], true);
    EXPECT_EQ(loud["asLufs"], true);
    EXPECT_NEAR(loud["lufs"].get<double>(), -20.0, 0.05);
    // Full precision means the value must differ from itself rounded to one decimal; rounding for
    // display would make the two equal.
    EXPECT_NE(loud["lufs"].get<double>(), std::round(loud["lufs"].get<double>() * 10) / 10); // not rounded
    // In loudness mode the RMS figure is not measured and reads -100.
    EXPECT_EQ(loud["rmsDb"], -100.0);
    EXPECT_NEAR(loud["peakDb"].get<double>(), -20.0, 0.01);
    EXPECT_EQ(loud["peakDb"], loud["samplePeakDb"]);
    EXPECT_EQ(loud["lufsApproximate"], false);
    EXPECT_EQ(loud["silent"], false);
    EXPECT_EQ(loud["clippedSamples"], 0);
    EXPECT_EQ(loud["error"], "");
    EXPECT_FALSE(loud.contains("waveform"));
    // The mono file is 20 dB lower in level and has one channel instead of two, which halves the
    // summed energy (about -3 dB), so the expected difference is about -23.
    EXPECT_NEAR(j[0]["lufs"].get<double>() - loud["lufs"].get<double>(), -23.0, 0.1); // mono, 20 dB down
    // Key order is part of the output format. ordered_json keeps the order the tool wrote, so
    // comparing this list checks that order exactly.
    const std::vector<std::string> keys{"path",
                                        "durationSeconds",
                                        "sampleRate",
                                        "channels",
                                        "valid",
                                        "asLufs",
                                        "lufs",
                                        "rmsDb",
                                        "peakDb",
                                        "samplePeakDb",
                                        "lufsApproximate",
                                        "silent",
                                        "clippedSamples",
                                        "error",
                                        "loudnessRange",
                                        "maxMomentaryLufs",
                                        "maxShortTermLufs",
                                        "dualMono"};
    std::vector<std::string> got;
    for (const auto& [k, v] : loud.items())
        got.push_back(k);
    EXPECT_EQ(got, keys);
}

TEST_F(AnalyzeCommand, WaveformOnlyWhenAskedFor)
{
    // The first test showed that JSON has no waveform key by default. With --waveform each file
    // carries 512 values, scaled so that the largest is exactly 1.
    const auto j = runJson({"--waveform", (root / "album" / "loud.wav").string()});
    ASSERT_EQ(j.size(), 1u);
    ASSERT_EQ(j[0]["waveform"].size(), 512u);
    double largest = 0;
    for (const auto& v : j[0]["waveform"])
    {
        EXPECT_GT(v.get<double>(), 0.95); // a steady tone: every bucket near the loudest
        largest = std::max(largest, v.get<double>());
    }
    EXPECT_EQ(largest, 1.0);
}

TEST_F(AnalyzeCommand, FailuresAreReportedAndSetTheExitStatus)
{
    // The inputs are a corrupt file, a missing path and a good file. Any failure sets exit status
    // 1, yet all three are still reported in input order.
    const auto j = runJson({(root / "broken.wav").string(), (root / "missing.wav").string(),
                            (root / "album" / "loud.wav").string()},
                           1);
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["error"], "Unsupported or unreadable format");
    // A file that cannot be opened reports zero channels.
    EXPECT_EQ(j[0]["channels"], 0);
    EXPECT_EQ(j[1]["error"], "File not found");
    EXPECT_EQ(j[2]["valid"], true);

    // Silence is a measurement, not a failure.
    testing::writeAudio(root / "quiet" / "zeros.wav", testing::silence(1, 48000, 1.0), 48000,
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // A silent file has its error text filled in while the exit status stays 0.
    const auto s = runJson({"--rms", (root / "quiet").string()}, 0);
    EXPECT_EQ(s[0]["silent"], true);
    EXPECT_EQ(s[0]["error"], "No active audio above silence threshold");

    // A folder without audio files cannot be measured either.
    fs::create_directories(root / "nothing");
    // Without --json the failure is a plain message on standard error, so runCli is used directly
    // and nothing is parsed.
    const auto none = testing::runCli({"analyze", (root / "nothing").string()}, config);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("No audio files in"), std::string::npos);
}

TEST_F(AnalyzeCommand, DefaultsComeFromTheSavedSettingsWhichStayUntouched)
{
    // XDG_CONFIG_HOME points at config, so this path is where the tool looks for its saved
    // settings.
    const auto settingsFile = config / "Quorvale" / "Quorvale.settings";
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                            "  <VALUE name=\"targetMode\" val=\"1\"/>\n"
                            "  <VALUE name=\"useTruePeakForWarning\" val=\"0\"/>\n"
                            "  <VALUE name=\"silenceThresholdDbfs\" val=\"-30\"/>\n"
                            "</PROPERTIES>\n";
    testing::writeFile(settingsFile, xml);
    // The modification time is recorded to show afterwards that analyze only read the file.
    const auto before = fs::last_write_time(settingsFile);
    const auto j = runJson({(root / "album").string()});
    EXPECT_EQ(j[0]["silent"], true);                 // -40 dBFS peak is below the saved -30 dBFS threshold
    EXPECT_EQ(j[1]["asLufs"], true);                 // loudness, as saved
    EXPECT_EQ(j[1]["peakDb"], j[1]["samplePeakDb"]); // true peak off, as saved
    // Flags override the saved values for this run only: --rms replaces the saved mode, and a -60
    // dBFS threshold lets the -40 dBFS FLAC count as valid.
    const auto o =
        runJson({"--rms", "--silence-threshold", "-60", (root / "album" / "Drums" / "Kick.FLAC").string()});
    EXPECT_EQ(o[0]["asLufs"], false);
    EXPECT_EQ(o[0]["valid"], true);
    // Both the content and the timestamp must be unchanged after the two runs.
    EXPECT_EQ(testing::readFile(settingsFile), xml);
    EXPECT_EQ(fs::last_write_time(settingsFile), before);
}

TEST_F(AnalyzeCommand, TruePeakFlagChangesThePeak)
{
    // A quarter-rate sine 45 degrees off its peaks: samples at -3 dBFS, true peak near 0 dBTP.
    testing::writeAudio(root / "tp.wav", testing::sine(1, 44100, 1.0, 11025, 1.0, 0.7853981633974483), 44100,
                        SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The same file is run twice; only peakDb may change, and samplePeakDb must be identical in
    // both runs.
    const auto on = runJson({"--true-peak", (root / "tp.wav").string()});
    const auto off = runJson({"--no-true-peak", (root / "tp.wav").string()});
    EXPECT_NEAR(on[0]["peakDb"].get<double>(), 0.08, 0.02);
    // At a quarter of the sample rate with a 45-degree offset, every sample has |sin| = 0.7071,
    // and 20·log10(0.7071) = -3.01 dB. The true-peak run instead estimates the waveform between
    // samples.
    EXPECT_NEAR(off[0]["peakDb"].get<double>(), -3.01, 0.01);
    EXPECT_EQ(on[0]["samplePeakDb"], off[0]["samplePeakDb"]);
}

TEST_F(AnalyzeCommand, CsvAndTable)
{
    // The comma and the double quotes in the file name exercise CSV quoting.
    testing::writeAudio(root / "odd, \"name\".wav", testing::sine(1, 48000, 1.0, 1000, 0.1), 48000,
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto csv =
        testing::runCli({"analyze", "--csv", "--rms", (root / "odd, \"name\".wav").string()}, config);
    EXPECT_EQ(csv.exitCode, 0);
    const auto firstLine = csv.out.substr(0, csv.out.find('\n'));
    EXPECT_EQ(firstLine,
              "path,durationSeconds,sampleRate,channels,valid,asLufs,lufs,rmsDb,peakDb,samplePeakDb,"
              "lufsApproximate,silent,clippedSamples,error,loudnessRange,maxMomentaryLufs,maxShortTermLufs,"
              "dualMono");
    const auto row = csv.out.substr(firstLine.size() + 1);
    // rfind(..., 0) == 0 checks that the row starts with this prefix. The path is wrapped in
    // quotes with each inner quote doubled, followed by duration 1, rate 48000, one channel,
    // valid, asLufs false, and lufs -100 because the mode is RMS.
    EXPECT_EQ(
        row.rfind("\"" + (root / "odd, \"\"name\"\".wav").string() + "\",1,48000,1,true,false,-100,", 0), 0u)
        << row;

    // Table output (neither --json nor --csv) for a folder plus the broken file. The header starts
    // with File, loudness is shown to one decimal, the error appears inline, and the exit status
    // is 1.
    const auto table = testing::runCli(
        {"analyze", "--lufs", (root / "album").string(), (root / "broken.wav").string()}, config);
    EXPECT_EQ(table.exitCode, 1);
    EXPECT_EQ(table.out.rfind("File", 0), 0u);
    EXPECT_NE(table.out.find("loud.wav"), std::string::npos);
    EXPECT_NE(table.out.find("-20.0 LUFS"), std::string::npos);
    EXPECT_NE(table.out.find("Unsupported or unreadable format"), std::string::npos);
    EXPECT_EQ(table.err, ""); // no progress line when standard error is not a terminal
}

TEST_F(AnalyzeCommand, LoudnessRangeMaximaAndDualMonoInEveryForm)
{
    // The same samples in both channels: one second of a tone at -20 dBFS, then three at -30. The
    // range takes the short-term windows starting at whole seconds: the first holds the loud second
    // and two quiet ones, the second (the 10th percentile of two) only the quiet tone. The loudest
    // short-term window is that first one.
    const auto a = [](double db)
    {
        // Converts a dBFS level to a linear amplitude, e.g. -30 gives about 0.0316.
        return std::pow(10.0, db / 20.0);
    };
    const auto file = root / "forms" / "steps.wav";
    testing::writeAudio(file,
                        testing::concat(testing::sine(2, 48000, 1.0, 1000, a(-20)),
                                        testing::sine(2, 48000, 3.0, 1000, a(-30))),
                        48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // The noise file is the case expected not to be dual mono.
    testing::writeAudio(root / "forms" / "wide.wav", testing::noise(2, 48000, 4.0, 0.1, 3), 48000,
                        SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const auto folder = (root / "forms").string();
    // Power relative to the -20 dBFS tone: the first 3 s window holds one second at 1 and two at
    // 0.1, so (1 + 0.2)/3 = 0.4. The range is 10·log10(0.4/0.1) ≈ 6.02 LU, and the loudest
    // short-term window is -20 + 10·log10(0.4) ≈ -23.98.
    const double loudestWindow = (1.0 + 2 * 0.1) / 3;
    const double tenthPercentileWindow = 0.1;

    const auto lufs = runJson({"--lufs", folder});
    ASSERT_EQ(lufs.size(), 2u);
    // Sorted by path, steps.wav comes before wide.wav.
    const auto& steps = lufs[0];
    ASSERT_TRUE(steps["loudnessRange"].is_number()) << steps.dump();
    EXPECT_NEAR(steps["loudnessRange"].get<double>(), 10 * std::log10(loudestWindow / tenthPercentileWindow),
                0.02);
    // The loudest momentary window lies wholly inside the loud first second, so it reads the
    // tone's own -20.
    EXPECT_NEAR(steps["maxMomentaryLufs"].get<double>(), -20.0, 0.1);
    EXPECT_NEAR(steps["maxShortTermLufs"].get<double>(), -20.0 + 10 * std::log10(loudestWindow), 0.1);
    EXPECT_EQ(steps["dualMono"], true);
    EXPECT_EQ(lufs[1]["dualMono"], false);
    EXPECT_TRUE(lufs[1]["loudnessRange"].is_number());

    const auto rms = runJson({"--rms", folder});
    // In RMS mode the three loudness figures are JSON null, while dualMono is still computed.
    for (const char* key : {"loudnessRange", "maxMomentaryLufs", "maxShortTermLufs"})
        EXPECT_TRUE(rms[0][key].is_null()) << key;
    EXPECT_EQ(rms[0]["dualMono"], true) << "dual mono does not depend on the mode";

    // The CSV's last four cells of the first row: three numbers (empty when not measured), the flag.
    const auto lastCells = [&](const char* mode)
    {
        const auto r = testing::runCli({"analyze", "--csv", mode, folder}, config);
        EXPECT_EQ(r.exitCode, 0);
        // Skips the header and takes the first data row (steps.wav). Four cells are then peeled
        // off the right end, each inserted at the front so they keep their column order.
        const auto begin = r.out.find('\n') + 1;
        std::string row = r.out.substr(begin, r.out.find('\n', begin) - begin);
        std::vector<std::string> cells;
        for (std::size_t i = 0; i < 4; ++i)
        {
            const auto comma = row.rfind(',');
            cells.insert(cells.begin(), row.substr(comma + 1));
            row.resize(comma);
        }
        return cells;
    };
    const auto lufsCells = lastCells("--lufs");
    EXPECT_NEAR(std::stod(lufsCells[0]), steps["loudnessRange"].get<double>(), 1e-9);
    EXPECT_NEAR(std::stod(lufsCells[2]), steps["maxShortTermLufs"].get<double>(), 1e-9);
    EXPECT_EQ(lufsCells[3], "true");
    // In RMS mode the three numeric cells are empty strings, not -100.
    EXPECT_EQ(lastCells("--rms"), (std::vector<std::string>{"", "", "", "true"}));

    // The same checks in English and Chinese: the range column header, the LU unit, and a
    // dual-mono note after the file's path that ends its line.
    for (const auto& [lang, header, note] :
         {std::tuple{"en", "LRA", ": dual mono: reads 3 dB above the same sound in mono"},
          std::tuple{"zh", "响度范围", "：双单声道：比同一声音的单声道文件高 3 dB"}})
    {
        SCOPED_TRACE(lang);
        const auto table = testing::runCli({"analyze", "--lufs", "--lang", lang, folder}, config);
        ASSERT_EQ(table.exitCode, 0);
        EXPECT_NE(table.out.find(header), std::string::npos) << table.out;
        EXPECT_NE(table.out.find(" LU "), std::string::npos) << table.out;
        EXPECT_NE(table.out.find(file.string() + note + "\n"), std::string::npos) << table.out;
        // Only the dual-mono file gets the note.
        EXPECT_EQ(table.out.find("wide.wav" + std::string(note)), std::string::npos) << table.out;
        const auto rmsTable = testing::runCli({"analyze", "--rms", "--lang", lang, folder}, config);
        // RMS tables leave out the loudness columns but still print the dual-mono note.
        EXPECT_EQ(rmsTable.out.find(header), std::string::npos) << "no loudness columns in an RMS table";
        EXPECT_NE(rmsTable.out.find(file.string() + note), std::string::npos) << rmsTable.out;
    }
}

TEST_F(AnalyzeCommand, AFirstRunSpeaksTheLocalesLanguageUntilOneIsSavedAndLangOverridesBoth)
{
    // The cases show that a saved uiLanguage of 0 means Chinese and 1 means English whatever the
    // locale, that with no file the locale decides, and that --lang beats both.
    struct Case
    {
        const char* locale;
        const char* saved; // uiLanguage in the settings file, nullptr for no file
        std::vector<std::string> extra;
        bool chinese;
    };
    const Case cases[] = {
        {"zh_CN.UTF-8", nullptr, {}, true},
        {"en_US.UTF-8", nullptr, {}, false},
        {"C.UTF-8", nullptr, {}, false},
        {"en_US.UTF-8", "0", {}, true},
        {"zh_CN.UTF-8", "1", {}, false},
        {"zh_CN.UTF-8", nullptr, {"--lang", "en"}, false},
        {"en_US.UTF-8", "1", {"--lang", "zh"}, true},
    };
    const auto settings = config / "Quorvale/Quorvale.settings";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.locale) + " saved " + (c.saved ? c.saved : "none"));
        // The settings file is removed each round so a file from an earlier case never carries
        // over into one that expects none.
        fs::remove(settings);
        if (c.saved != nullptr)
            testing::writeFile(settings,
                               std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>"
                                           "<VALUE name=\"uiLanguage\" val=\"") +
                                   c.saved + "\"/></PROPERTIES>\n");
        std::vector<std::string> args{"analyze", "--lufs"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back((root / "album").string());
        // The empty folder makes every run fail with a localised no-audio message on standard
        // error, which gives a second string to check.
        args.push_back((root / "elsewhere" / "nothing-here").string());
        fs::create_directories(root / "elsewhere" / "nothing-here");
        const auto r = testing::runCli(args, config, {{"LC_ALL", c.locale}});
        EXPECT_EQ(r.exitCode, 1) << r.err; // the empty folder
        // The first word of the table header shows which language was used.
        EXPECT_EQ(r.out.rfind(c.chinese ? "文件" : "File", 0), 0u) << r.out;
        EXPECT_NE(r.err.find(c.chinese ? "没有音频文件：" : "No audio files in "), std::string::npos)
            << r.err;
        EXPECT_EQ(fs::exists(settings), c.saved != nullptr) << "analyze never writes the settings";
    }
}

TEST_F(AnalyzeCommand, UsageErrorsExitWithTwo)
{
    // The cases are: no input, two modes, two output formats, a threshold that is not a number,
    // and --waveform without --json. x.wav does not exist, yet the status is 2, not the 1 a
    // missing file gives, so arguments are checked first.
    EXPECT_EQ(testing::runCli({"analyze"}, config).exitCode, 2);
    EXPECT_EQ(testing::runCli({"analyze", "--lufs", "--rms", "x.wav"}, config).exitCode, 2);
    EXPECT_EQ(testing::runCli({"analyze", "--json", "--csv", "x.wav"}, config).exitCode, 2);
    EXPECT_EQ(testing::runCli({"analyze", "--silence-threshold", "loud", "x.wav"}, config).exitCode, 2);
    EXPECT_EQ(testing::runCli({"analyze", "--waveform", "x.wav"}, config).exitCode, 2);
}

} // namespace
} // namespace quorvale
