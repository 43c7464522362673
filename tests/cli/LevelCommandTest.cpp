// quorvale-cli level, run as a user would on generated folders.
#include "CliRunner.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <csignal>
#include <glib.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <sys/wait.h>
#include <thread>

using namespace quorvale::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
// Writes a 997 Hz sine at 48 kHz as 24-bit PCM WAV, creating parent folders as the batches need.
// `amplitude` is linear full scale, so 0.7 is about -3 dB peak. The defaults give a stereo file of
// one second.
void wav(const fs::path& file, double amplitude, int channels = 2, double seconds = 1.0)
{
    writeAudio(file, sine(channels, 48000, seconds, 997, amplitude), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}

// Five sources: three ordinary tones, with Sub/Mid.wav testing subfolders. The tests expect only
// three of the five exported, since Silence.wav is reported as a silent track and six-channel
// Surround.wav is reported on stderr.
fs::path makeBatch(const fs::path& root)
{
    wav(root / "Loud.wav", 0.7);
    wav(root / "Quiet.wav", 0.03, 1);
    wav(root / "Sub/Mid.wav", 0.2);
    writeAudio(root / "Silence.wav", silence(2, 48000, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    wav(root / "Surround.wav", 0.2, 6, 0.2);
    return root;
}

// An output folder that was never made yields an empty list rather than an iterator exception.
// Sorting keeps the order stable between runs.
std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> out;
    // The polling loop in the interrupt test relies on this check, since the output folder does
    // not exist until the export begins.
    if (fs::exists(folder))
        for (const auto& item : fs::recursive_directory_iterator(folder))
            if (item.is_regular_file())
                out.push_back(item.path());
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

TEST(LevelCommand, LevelsAFolderAndWritesTheReport)
{
    TempDir dir;
    const auto root = makeBatch(dir / "Batch");
    const auto r = runCli({"level", root.string(), "--rms", "-20", "--lang", "en"}, dir / "config");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The output folder is named after the source folder and the target, so Batch at --rms -20
    // becomes Batch_leveled_-20.0RMS.
    const auto out = root / "Batch_leveled_-20.0RMS";
    const auto written = filesIn(out);
    ASSERT_EQ(written.size(), 3u) << r.out;
    EXPECT_TRUE(fs::exists(out / "Sub/Mid.wav"));
    // Three files are exported, verified and on target, matching the three written files counted
    // above.
    EXPECT_NE(r.out.find("Exported 3 files, verified 3, on target 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Output folder: " + out.string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Silent track"), std::string::npos);
    const auto reportLine = r.out.find("Report: ");
    ASSERT_NE(reportLine, std::string::npos);
    // The path runs from just after the 8 characters of "Report: " up to the end of that line.
    const auto reportPath = r.out.substr(reportLine + 8, r.out.find('\n', reportLine) - reportLine - 8);
    const auto csv = readFile(reportPath);
    // rfind with position 0 only matches at the very start, so this checks that the CSV begins
    // with exactly this prefix.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF# Quorvale", 0), 0u);
    // Seven newlines: two comment lines, a header and four rows. Four matches the entry count the
    // JSON test sees for the same batch, so the six-channel file gets no row.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3 + 4) << "two comment lines, a header and four rows";
    EXPECT_NE(r.err.find("Surround.wav (6 channels)"), std::string::npos) << r.err;
    // XDG_CONFIG_HOME points at dir/config, so a settings file there would mean a run without
    // --save-settings had saved.
    EXPECT_FALSE(fs::exists(dir / "config/Quorvale/Quorvale.settings"))
        << "the user's settings are never written";
}

TEST(LevelCommand, JsonDescribesTheSummaryAndEveryEntry)
{
    TempDir dir;
    const auto root = makeBatch(dir / "Batch");
    // With --suffix and FLAC, each output name gains "_leveled" and the .flac extension, as
    // checked below.
    const auto r = runCli({"level", root.string(), "--lufs", "-16", "--json", "--format", "flac", "--suffix"},
                          dir / "config");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["summary"]["exported"], 3);
    EXPECT_EQ(j["summary"]["verified"], 3);
    EXPECT_EQ(j["summary"]["reportFiles"].size(), 1u);
    EXPECT_TRUE(j["summary"]["statusText"].is_string());
    // Four of the five sources become entries. The one entry that is not exported is skipped and
    // carries no "processed" key.
    ASSERT_EQ(j["entries"].size(), 4u);
    for (const auto& e : j["entries"])
    {
        if (e["status"] == "skipped")
        {
            EXPECT_FALSE(e.contains("processed"));
            continue;
        }
        EXPECT_EQ(e["status"], "done");
        EXPECT_TRUE(e["measuredAsLufs"].get<bool>());
        EXPECT_TRUE(e["exported"]["withinTolerance"].get<bool>()) << e.dump();
        EXPECT_NE(e["outputPath"].get<std::string>().find("_leveled.flac"), std::string::npos);
        EXPECT_TRUE(fs::exists(e["outputPath"].get<std::string>()));
    }
}

TEST(LevelCommand, JsonEntriesCarryLoudnessRangeMaximaAndDualMono)
{
    TempDir dir;
    writeAudio(dir / "in/Dual.wav", sine(2, 48000, 4.0, 997, 0.2), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeAudio(dir / "in/Wide.wav", noise(2, 48000, 4.0, 0.2, 5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    wav(dir / "in/Mono.wav", 0.2, 1, 1.0); // long enough for a momentary window, not a short-term one
    // Runs a dry run in `mode` at `target` and keys the entries by relativePath. The three sources
    // have distinct names, so no entry replaces another.
    const auto entries = [&](const char* mode, const char* target)
    {
        const auto r =
            runCli({"level", (dir / "in").string(), mode, target, "--json", "--dry-run"}, dir / "config");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto document = nlohmann::json::parse(r.out);
        std::map<std::string, nlohmann::json> byName;
        for (const auto& e : document["entries"])
            byName[e["relativePath"].get<std::string>()] = e;
        return byName;
    };
    auto lufs = entries("--lufs", "-16");
    ASSERT_EQ(lufs.size(), 3u);
    EXPECT_EQ(lufs["Dual.wav"]["dualMono"], true);
    // A steady tone has no loudness range, and its momentary and short-term maxima equal its
    // integrated level within 0.01.
    EXPECT_NEAR(lufs["Dual.wav"]["loudnessRange"].get<double>(), 0.0, 0.01); // a steady tone
    EXPECT_NEAR(lufs["Dual.wav"]["maxMomentaryLufs"].get<double>(),
                lufs["Dual.wav"]["measuredLevelDb"].get<double>(), 0.01);
    EXPECT_NEAR(lufs["Dual.wav"]["maxShortTermLufs"].get<double>(),
                lufs["Dual.wav"]["measuredLevelDb"].get<double>(), 0.01);
    EXPECT_EQ(lufs["Wide.wav"]["dualMono"], false);
    EXPECT_TRUE(lufs["Wide.wav"]["loudnessRange"].is_number());
    EXPECT_EQ(lufs["Mono.wav"]["dualMono"], false);
    EXPECT_TRUE(lufs["Mono.wav"]["maxMomentaryLufs"].is_number());
    // A one-second file has no short-term reading, and therefore no loudness range, so both are
    // null rather than zero.
    EXPECT_TRUE(lufs["Mono.wav"]["maxShortTermLufs"].is_null());
    EXPECT_TRUE(lufs["Mono.wav"]["loudnessRange"].is_null());

    auto rms = entries("--rms", "-20");
    // In RMS mode the three LUFS-only fields are null for every entry, while dualMono is still
    // reported.
    EXPECT_EQ(rms["Dual.wav"]["dualMono"], true);
    for (auto& [name, e] : rms)
        for (const char* key : {"loudnessRange", "maxMomentaryLufs", "maxShortTermLufs"})
            EXPECT_TRUE(e[key].is_null()) << name << " " << key;

    // The table's message column says why a dual-mono file reads louder, in either language.
    for (const auto& [lang, hint] : {std::pair{"en", "dual mono: reads 3 dB above the same sound in mono"},
                                     std::pair{"zh", "双单声道：比同一声音的单声道文件高 3 dB"}})
    {
        SCOPED_TRACE(lang);
        const auto r = runCli({"level", (dir / "in").string(), "--dry-run", "--lang", lang}, dir / "config");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Returns the line that starts with `name`, found after a newline, or an empty string when
        // there is none. Checking below that Wide.wav's line is not empty keeps the negative hint
        // check from passing on a missing line.
        const auto lineOf = [&](const std::string& name)
        {
            const auto at = r.out.find("\n" + name);
            return at == std::string::npos ? std::string()
                                           : r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        };
        EXPECT_NE(lineOf("Dual.wav").find(hint), std::string::npos) << r.out;
        EXPECT_EQ(lineOf("Wide.wav").find(hint), std::string::npos) << r.out;
        EXPECT_NE(lineOf("Wide.wav"), "") << r.out;
    }
}

TEST(LevelCommand, DryRunWritesNothing)
{
    TempDir dir;
    const auto root = makeBatch(dir / "Batch");
    const auto r = runCli({"level", root.string(), "--dry-run", "--lang", "en"}, dir / "config");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // This is the banner for dry runs.
    EXPECT_NE(r.out.find("Dry run: nothing was written."), std::string::npos);
    EXPECT_NE(r.out.find("ready to export"), std::string::npos) << r.out;
    // No entry in the source folder carries "_leveled", so no output folder was made.
    for (const auto& item : fs::directory_iterator(root))
        EXPECT_EQ(item.path().filename().string().find("_leveled"), std::string::npos) << item.path();
}

TEST(LevelCommand, UsageErrorsExitWithTwo)
{
    TempDir dir;
    // Four usage errors: no path, a path that does not exist, an unsupported format, and both an
    // LUFS and an RMS target.
    EXPECT_EQ(runCli({"level"}, dir / "config").exitCode, 2);
    EXPECT_EQ(runCli({"level", (dir / "missing").string()}, dir / "config").exitCode, 2);
    EXPECT_EQ(runCli({"level", dir.path().string(), "--format", "mp3"}, dir / "config").exitCode, 2);
    EXPECT_EQ(
        runCli({"level", dir.path().string(), "--lufs", "-20", "--rms", "-20"}, dir / "config").exitCode, 2);
}

TEST(LevelCommand, AFileThatCannotBeMeasuredMakesTheExitStatusOne)
{
    TempDir dir;
    wav(dir / "in/Good.wav", 0.3);
    // A file with a .wav name whose contents are built by hand, next to one good file.
    writeFile(dir / "in/Bad.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(40, '\x7f'));
    const auto r = runCli({"level", (dir / "in").string(), "--lang", "en"}, dir / "config");
    // One unmeasurable file gives exit status 1, unlike the 2 for usage errors above.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
}

TEST(LevelCommand, SavedSettingsAreTheDefaultsAndSaveSettingsStoresTheOptions)
{
    TempDir dir;
    const auto root = makeBatch(dir / "Batch");
    // --save-settings stores the options even on a dry run. The target of -21 is written as
    // "-21.0".
    auto r = runCli({"level", root.string(), "--rms", "-21", "--dry-run", "--save-settings"}, dir / "config");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto saved = readFile(dir / "config/Quorvale/Quorvale.settings");
    EXPECT_NE(saved.find("name=\"targetRmsDbfs\" val=\"-21.0\""), std::string::npos) << saved;
    // No target is given here, so the saved -21 is the default, which shows in the output folder's
    // name.
    r = runCli({"level", root.string(), "--json"}, dir / "config");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(root / "Batch_leveled_-21.0RMS"))
        << "the saved target is the default of the next run";
}

TEST(LevelCommand, AFirstRunSpeaksTheLocalesLanguage)
{
    TempDir dir;
    const auto root = makeBatch(dir / "Batch");
    for (const auto& [locale, outputFolderLabel] : std::vector<std::pair<std::string, std::string>>{
             {"zh_CN.UTF-8", "输出文件夹："}, {"en_US.UTF-8", "Output folder: "}})
    {
        SCOPED_TRACE(locale);
        // Each locale gets its own config folder, so each run is a first run with no saved
        // language. The LC_ALL entry replaces the runner's default.
        const auto r = runCli({"level", root.string(), "--rms", "-20"}, dir / ("config-" + locale),
                              {{"LC_ALL", locale}});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(outputFolderLabel), std::string::npos) << r.out;
    }
}

TEST(LevelCommand, InterruptCancelsWithoutLeavingPartialFiles)
{
    TempDir dir;
    for (int i = 0; i < 6; ++i)
        wav(dir / ("Long/f" + std::to_string(i) + ".wav"), 0.2, 2, 30.0);
    // This test forks by hand rather than using runCli, because it needs the child's pid to send
    // SIGINT while the export runs.
    const std::string cli = QUORVALE_CLI_PATH;
    const std::string root = (dir / "Long").string();
    const std::string config = (dir / "config").string();
    std::vector<std::string> argv = {cli, "level", root, "--lang", "en"};
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // putenv keeps the pointer it is given, not a copy, so `env` has to stay alive until execv,
    // which it does in the child.
    std::string env = "XDG_CONFIG_HOME=" + config;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        ::putenv(env.data());
        ::freopen("/dev/null", "w", stdout);
        ::execv(cli.c_str(), cargv.data());
        ::_exit(127);
    }
    // Interrupt once the export has started writing.
    const auto out = dir / "Long/Long_leveled_-18.0RMS";
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Polls every 5 ms for up to 120 s until any file appears. On timeout the interrupt is still
    // sent and the checks below decide the outcome.
    while (std::chrono::steady_clock::now() < deadline && filesIn(out).empty())
        std::this_thread::sleep_for(5ms);
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 plus SIGINT's number 2, the usual status for a run ended by an interrupt.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    for (const auto& f : filesIn(out))
    {
        EXPECT_EQ(f.extension(), ".wav") << "no temporary file left: " << f;
        // Every file left behind must be whole: 30 s at 48 kHz is 1,440,000 frames per channel.
        EXPECT_EQ(readAudio(f)[0].size(), static_cast<std::size_t>(30 * 48000)) << "complete: " << f;
    }
}
