// quorvale-cli level when things go wrong on disk: a killed run, a source that becomes unreadable, a
// full disk, a folder it may not write. Every output is complete or absent, and the summary, the
// entries and the CSV report say which.
#include "CliProcess.h"
#include "support/AudioFixtures.h"
#include "support/ExportChecks.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <thread>

using namespace quorvale::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{

// Opens files and folders below `root` to the unprivileged user a child may run as.
void openUp(const fs::path& root)
{
    fs::permissions(root, fs::perms::all);
    for (const auto& item : fs::recursive_directory_iterator(root))
        fs::permissions(item.path(), item.is_directory() ? fs::perms::all
                                                         : fs::perms::owner_all | fs::perms::group_read |
                                                               fs::perms::others_read);
}

// Every entry of a `level --json` run: done with a complete output of `frames` frames, or failed with
// `failure` and no output. Answers the count of done entries.
int expectCompleteOrAbsent(const nlohmann::json& run, const std::map<std::string, std::size_t>& frames,
                           const std::string& failure)
{
    int done = 0;
    for (const auto& e : run["entries"])
    {
        const fs::path source = e["path"].get<std::string>();
        SCOPED_TRACE(source.string());
        const auto status = e["status"].get<std::string>();
        if (status == "done")
        {
            ++done;
            EXPECT_EQ(framesIn(e["outputPath"].get<std::string>()), frames.at(source.filename().string()));
        }
        else
        {
            EXPECT_EQ(status, "failed");
            EXPECT_EQ(e["statusMessage"], failure);
            EXPECT_EQ(e["outputPath"], "");
        }
    }
    EXPECT_EQ(run["summary"]["exported"], done);
    EXPECT_EQ(run["summary"]["failed"].get<int>(), static_cast<int>(run["entries"].size()) - done);
    return done;
}

// The report's rows agree with the entries: Done or Failed, with the failure's text.
void expectReportAgrees(const nlohmann::json& run)
{
    ASSERT_EQ(run["summary"]["reportFiles"].size(), 1u) << run["summary"];
    const auto rows = reportRows(readFile(run["summary"]["reportFiles"][0].get<std::string>()));
    for (const auto& e : run["entries"])
    {
        const auto name = fs::path(e["path"].get<std::string>()).filename().string();
        ASSERT_TRUE(rows.count(name)) << name;
        const bool failed = e["status"] == "failed";
        EXPECT_EQ(rows.at(name).status, failed ? "Failed" : "Done") << name;
        if (failed)
        {
            EXPECT_EQ(rows.at(name).note, e["statusMessage"]) << name;
        }
    }
}

// `level` with `args`, run the way the test asks.
CliLaunch levelLaunch(const std::vector<std::string>& args, const fs::path& configHome)
{
    CliLaunch launch;
    launch.args = args;
    launch.configHome = configHome;
    return launch;
}

void wav(const fs::path& file, double seconds, int format = SF_FORMAT_PCM_16, std::uint32_t seed = 1)
{
    writeAudio(file, noise(2, 48000, seconds, 0.3, seed), 48000, SF_FORMAT_WAV | format);
}

} // namespace

TEST(ExportSafety, AKilledRunLeavesOnlyCompleteFilesAndTheNextRunRemovesItsLeftovers)
{
    TempDir dir;
    const auto root = dir / "Batch";
    constexpr double kSeconds = 120.0;
    for (int i = 0; i < 4; ++i)
        wav(root / ("Long" + std::to_string(i) + ".wav"), kSeconds, SF_FORMAT_PCM_16,
            static_cast<std::uint32_t>(i + 1));
    const std::vector<std::string> args{"level",  root.string(), "--rms",        "-20",
                                        "--lang", "en",          "--no-progress"};
    const auto out = root / "Batch_leveled_-20.0RMS";

    OutputScan afterKill;
    {
        CliProcess run(levelLaunch(args, dir / "config"), dir.path());
        ASSERT_TRUE(run.started());
        // Killed once an unfinished output holds a few megabytes: the render is well under way.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        bool caught = false;
        while (!caught && std::chrono::steady_clock::now() < deadline)
        {
            for (const auto& t : scanOutputs(out).temporaries)
            {
                std::error_code ec;
                if (fs::file_size(t, ec) > (4u << 20) && !ec)
                    caught = true;
            }
            if (!caught)
                std::this_thread::sleep_for(1ms);
        }
        run.signal(SIGKILL);
        run.wait();
        ASSERT_TRUE(caught) << "the export never started writing";
        EXPECT_EQ(run.signalled(), SIGKILL);
    }
    afterKill = scanOutputs(out);
    ASSERT_FALSE(afterKill.temporaries.empty()) << "a killed render leaves its unfinished file behind";
    for (const auto& f : afterKill.outputs)
    {
        EXPECT_EQ(f.extension(), ".wav") << f;
        EXPECT_EQ(framesIn(f), static_cast<std::size_t>(kSeconds * 48000)) << "complete: " << f;
    }

    const auto again = runCli(args, dir / "config");
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    const auto finished = scanOutputs(out);
    EXPECT_TRUE(finished.temporaries.empty()) << finished.temporaries.front();
    for (const auto& t : afterKill.temporaries)
        EXPECT_FALSE(fs::exists(t)) << "the leftover was removed: " << t;
    ASSERT_EQ(finished.outputs.size(), 4u);
    for (const auto& f : finished.outputs)
        EXPECT_EQ(framesIn(f), static_cast<std::size_t>(kSeconds * 48000)) << f;
}

TEST(ExportSafety, ASourceFolderThatBecomesUnreadableMidExportFailsOnlyItsFiles)
{
    // File permissions bind only a user without root, so the program runs as one. Eight long files come
    // first, so every worker (at most eight) is busy with them when the folder of the short ones closes.
    TempDir dir;
    const auto root = dir / "Batch";
    std::vector<std::string> args{"level"};
    std::map<std::string, std::size_t> frames;
    for (int i = 1; i <= 8; ++i)
    {
        const auto name = "A" + std::to_string(i) + ".wav";
        wav(root / name, 20.0, SF_FORMAT_PCM_16, static_cast<std::uint32_t>(i));
        args.push_back((root / name).string());
        frames[name] = 20 * 48000;
    }
    for (int i = 1; i <= 3; ++i)
    {
        const auto name = "B" + std::to_string(i) + ".wav";
        wav(root / "Late" / name, 1.0, SF_FORMAT_PCM_16, static_cast<std::uint32_t>(10 + i));
        frames[name] = 48000;
    }
    args.push_back((root / "Late").string());
    for (const char* option : {"--rms", "-20", "--lang", "en", "--json"})
        args.emplace_back(option);
    fs::create_directories(dir / "config");
    openUp(dir.path());
    const auto out = root / "Batch_leveled_-20.0RMS";

    auto launch = levelLaunch(args, dir / "config");
    launch.dropRoot = true;
    CliProcess run(launch, dir.path());
    ASSERT_TRUE(run.started());
    // Once the export writes its first file, the sources in Late can no longer be read.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (scanOutputs(out).temporaries.empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    fs::permissions(root / "Late", fs::perms::none);
    const auto r = run.wait();
    fs::permissions(root / "Late", fs::perms::all);
    ASSERT_NE(r.exitCode, 126) << "no child without root privileges could run";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(expectCompleteOrAbsent(j, frames, "Cannot read source file"), 8)
        << "the sources that stayed readable are exported, the others fail";
    EXPECT_TRUE(scanOutputs(out).temporaries.empty());
    for (int i = 1; i <= 3; ++i)
        EXPECT_FALSE(fs::exists(out / ("B" + std::to_string(i) + ".wav")));
    expectReportAgrees(j);
}

TEST(ExportSafety, FilesTooLargeToWriteFailAloneAndLeaveNothing)
{
    // The program may write files of at most 2 MB, as if the disk held only that much for each.
    TempDir dir;
    const auto root = dir / "Batch";
    wav(root / "Big.wav", 20.0, SF_FORMAT_PCM_24); // 5.8 MB at 24 bits
    for (int i = 1; i <= 3; ++i)
        wav(root / ("Small" + std::to_string(i) + ".wav"), 0.5, SF_FORMAT_PCM_24,
            static_cast<std::uint32_t>(i + 1));
    auto launch =
        levelLaunch({"level", root.string(), "--rms", "-20", "--lang", "en", "--json"}, dir / "config");
    launch.fileSizeLimit = 2u << 20;
    CliProcess run(launch, dir.path());
    const auto r = run.wait();
    ASSERT_NE(r.exitCode, 126) << "the file size limit could not be set";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    const auto done = expectCompleteOrAbsent(
        j, {{"Big.wav", 20 * 48000}, {"Small1.wav", 24000}, {"Small2.wav", 24000}, {"Small3.wav", 24000}},
        "Write failed; check free disk space");
    EXPECT_EQ(done, 3);
    EXPECT_EQ(j["summary"]["statusText"], "Export failed for 1 files");
    EXPECT_TRUE(scanOutputs(root).temporaries.empty());
    expectReportAgrees(j);
}

TEST(ExportSafety, AFolderItMayNotWriteFailsOnlyTheFilesThatGoThere)
{
    TempDir dir;
    const auto root = dir / "Batch";
    wav(root / "A.wav", 0.5, SF_FORMAT_PCM_16, 1);
    wav(root / "Sub/B.wav", 0.5, SF_FORMAT_PCM_16, 2);
    wav(root / "Sub/C.wav", 0.5, SF_FORMAT_PCM_16, 3);
    const auto out = root / "Batch_leveled_-20.0RMS";
    fs::create_directories(out / "Sub");
    fs::create_directories(dir / "config");
    openUp(dir.path());
    fs::permissions(out / "Sub", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);

    auto launch =
        levelLaunch({"level", root.string(), "--rms", "-20", "--lang", "en", "--json"}, dir / "config");
    launch.dropRoot = true;
    CliProcess run(launch, dir.path());
    const auto r = run.wait();
    ASSERT_NE(r.exitCode, 126) << "no child without root privileges could run";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    int failed = 0;
    for (const auto& e : j["entries"])
    {
        const auto name = fs::path(e["path"].get<std::string>()).filename().string();
        if (name == "A.wav")
        {
            EXPECT_EQ(e["status"], "done");
            EXPECT_EQ(framesIn(out / "A.wav"), 24000u);
            continue;
        }
        ++failed;
        EXPECT_EQ(e["status"], "failed") << name;
        EXPECT_EQ(e["statusMessage"],
                  "Cannot create output file: " + (out / "Sub" / name).string() + " (Permission denied)");
    }
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(j["summary"]["failed"], 2);
    EXPECT_TRUE(fs::is_empty(out / "Sub"));
    expectReportAgrees(j);
}
