// Exports through the controller when the world changes under them: sources rewritten or removed after
// they were measured, a full disk, an output folder removed mid-export, a folder that cannot be written.
// Every output is complete or absent, the summary and the report say which, and the next export into a
// good folder succeeds.
#include "ControllerFixture.h"
#include "support/AudioFixtures.h"
#include "support/ExportChecks.h"

#include <cmath>
#include <csignal>
#include <optional>
#include <sched.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{

const std::string kChanged = "Changed since it was analyzed; analyze again";
const std::string kGone = "No longer found; analyze again";
const std::string kWriteFailed = "Write failed; check free disk space";

void wav(const fs::path& file, double seconds, double amplitude = 0.3, int format = SF_FORMAT_PCM_24)
{
    writeAudio(file, sine(2, 48000, seconds, 997, amplitude), 48000, SF_FORMAT_WAV | format);
}

std::size_t framesOf(double seconds)
{
    return static_cast<std::size_t>(seconds * 48000);
}

// Gives this process mounts of its own where it can (root, still one thread), so a file system a test
// mounts goes with the process even when it is killed; elsewhere mounts are shared and removed by
// their owners' destructors.
void useOwnMounts()
{
    static const bool own = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    (void)own;
}

// A small file system mounted over `folder` for the life of the object (root only, where the machine
// allows mounts); gone again on destruction.
class Mount
{
public:
    Mount(const fs::path& folder, unsigned long flags, const std::string& options) : point(folder)
    {
        fs::create_directories(folder);
        mounted = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0;
    }
    ~Mount()
    {
        if (mounted)
            ::umount2(point.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool active() const { return mounted; }

private:
    fs::path point;
    bool mounted = false;
};

// Files this process writes may grow to at most `bytes` while the object lives; beyond that writes
// fail with EFBIG, as on a full disk. Only the soft limit moves, so it can be raised back.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{std::min(bytes, previous.rlim_max), previous.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous{};
    void (*previousHandler)(int) = SIG_DFL;
};

class ExportSafety : public ControllerFixture
{
protected:
    void SetUp() override
    {
        useOwnMounts(); // before the controller starts its threads
        useRealJobs = true;
        minimumBusyMs = 0;
        setCurrentLanguage(UiLanguage::english);
        AppSettings settings;
        settings.uiLanguage = UiLanguage::english;
        ASSERT_TRUE(SettingsStore(settingsFile(), {}).save(settings));
        makeController();
    }

    bool waitIdle(std::chrono::milliseconds limit = 120s)
    {
        return MessageLoop::pumpUntil([this] { return controller->isIdle(); }, limit);
    }

    std::vector<FileEntry> entries() const
    {
        std::lock_guard guard(controller->lock);
        return controller->entries;
    }
    const FileEntry& named(const std::vector<FileEntry>& list, const std::string& name) const
    {
        for (const auto& e : list)
            if (e.file.filename() == name)
                return e;
        throw std::runtime_error("no entry " + name);
    }
    ExportSummary summary() const
    {
        std::lock_guard guard(controller->lock);
        return controller->lastExport;
    }
    std::string status() const
    {
        std::lock_guard guard(controller->lock);
        return controller->statusText;
    }

    void importAndPreview(const fs::path& folder)
    {
        controller->importPaths({folder.string()});
        ASSERT_TRUE(waitIdle());
        controller->previewProcess();
        ASSERT_TRUE(waitIdle());
    }

    void startExportInto(const fs::path& root)
    {
        auto settings = controller->settings();
        settings.outputDirectory = root;
        controller->updateSettings(settings, false);
        controller->exportAll();
    }

    void exportInto(const fs::path& root)
    {
        startExportInto(root);
        ASSERT_TRUE(waitIdle());
    }

    // Done entries have a complete output of their source's length; failed ones have `failure` (when
    // given) and no output. The summary counts both; the report's rows agree; nothing unfinished is
    // left below `root`. Answers the number of done entries.
    int expectCompleteOrAbsent(const fs::path& root, const std::map<std::string, std::size_t>& frames,
                               const std::string& failure = {})
    {
        const auto list = entries();
        int done = 0, failed = 0;
        for (const auto& e : list)
        {
            const auto name = e.file.filename().string();
            SCOPED_TRACE(name);
            if (e.status == EntryStatus::done)
            {
                ++done;
                EXPECT_EQ(framesIn(e.outputPath), frames.at(name));
                continue;
            }
            ++failed;
            EXPECT_EQ(e.status, EntryStatus::failed);
            EXPECT_TRUE(e.outputPath.empty());
            if (!failure.empty())
            {
                EXPECT_EQ(e.statusMessage, failure);
            }
        }
        const auto scan = scanOutputs(root);
        EXPECT_TRUE(scan.temporaries.empty()) << scan.temporaries.front();
        int audioFiles = 0;
        for (const auto& f : scan.outputs)
            audioFiles += f.extension() == ".wav" ? 1 : 0;
        EXPECT_EQ(audioFiles, done) << "no output but those of done entries";

        const auto s = summary();
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.exported, done);
        EXPECT_EQ(s.failed, failed);
        if (done > 0)
        {
            EXPECT_TRUE(s.reportError.empty()) << s.reportError;
            if (s.reportFiles.size() != 1u)
            {
                ADD_FAILURE() << "no report";
                return done;
            }
            const auto rows = reportRows(readFile(s.reportFiles[0]));
            for (const auto& e : list)
            {
                const auto name = e.file.filename().string();
                if (!rows.count(name))
                {
                    ADD_FAILURE() << "no report row for " << name;
                    continue;
                }
                const bool ok = e.status == EntryStatus::done;
                EXPECT_EQ(rows.at(name).status, ok ? "Done" : "Failed") << name;
                if (!ok)
                {
                    EXPECT_EQ(rows.at(name).note, e.statusMessage) << name;
                }
            }
        }
        return done;
    }

    // The controller still works: everything exports into a good folder.
    void expectAGoodFolderTakesEverything(const std::map<std::string, std::size_t>& frames)
    {
        const auto good = dir / "good";
        exportInto(good);
        EXPECT_EQ(expectCompleteOrAbsent(good, frames), static_cast<int>(frames.size()));
        EXPECT_EQ(status().rfind("Exported " + std::to_string(frames.size()) + " files", 0), 0u) << status();
    }
};

} // namespace

TEST_F(ExportSafety, SourcesRewrittenOrRemovedAfterThePreviewFailTheirExportUntilAnalysedAgain)
{
    wav(dir / "in/A.wav", 1.0);
    wav(dir / "in/B.wav", 1.0);
    wav(dir / "in/C.wav", 1.0);
    importAndPreview(dir / "in");
    const auto before = entries();
    for (const auto& e : before)
    {
        EXPECT_GT(e.sourceSize, 0) << "measured sources are recorded: " << e.file;
        EXPECT_EQ(e.status, EntryStatus::done);
    }

    wav(dir / "in/B.wav", 1.0, 0.05); // same length and size, other content
    fs::remove(dir / "in/C.wav");
    exportInto(dir / "out");
    auto list = entries();
    EXPECT_EQ(named(list, "A.wav").status, EntryStatus::done);
    EXPECT_EQ(named(list, "B.wav").statusMessage, kChanged);
    EXPECT_EQ(named(list, "C.wav").statusMessage, kGone);
    EXPECT_EQ(expectCompleteOrAbsent(dir / "out", {{"A.wav", framesOf(1.0)}}), 1);
    EXPECT_EQ(status(), "Export failed for 2 files");

    // Analysing again measures the rewritten file afresh; the removed one stays unusable.
    controller->startAnalyzeJob(false);
    ASSERT_TRUE(waitIdle());
    list = entries();
    EXPECT_NE(named(list, "B.wav").status, EntryStatus::failed);
    EXPECT_NEAR(named(list, "B.wav").measuredLevelDb - named(before, "B.wav").measuredLevelDb,
                20 * std::log10(0.05 / 0.3), 0.1);
    EXPECT_EQ(named(list, "C.wav").status, EntryStatus::warning);
    controller->previewProcess();
    ASSERT_TRUE(waitIdle());
    exportInto(dir / "again");
    list = entries();
    EXPECT_EQ(named(list, "A.wav").status, EntryStatus::done);
    EXPECT_EQ(named(list, "B.wav").status, EntryStatus::done);
    EXPECT_EQ(framesIn(named(list, "B.wav").outputPath), framesOf(1.0));
    EXPECT_EQ(named(list, "C.wav").status, EntryStatus::failed);
}

TEST_F(ExportSafety, ASourceRewrittenAfterAnalysisFailsItsPreviewAndIsNotExported)
{
    wav(dir / "in/A.wav", 1.0);
    wav(dir / "in/B.wav", 1.0);
    controller->importPaths({(dir / "in").string()});
    ASSERT_TRUE(waitIdle());
    wav(dir / "in/A.wav", 1.5);
    controller->previewProcess();
    ASSERT_TRUE(waitIdle());
    auto list = entries();
    EXPECT_EQ(named(list, "A.wav").status, EntryStatus::failed);
    EXPECT_EQ(named(list, "A.wav").statusMessage, kChanged);
    EXPECT_FALSE(named(list, "A.wav").processed.valid);
    EXPECT_EQ(named(list, "B.wav").status, EntryStatus::done);

    exportInto(dir / "out");
    list = entries();
    EXPECT_EQ(named(list, "A.wav").status, EntryStatus::failed);
    EXPECT_EQ(named(list, "A.wav").statusMessage, kChanged);
    EXPECT_EQ(named(list, "B.wav").status, EntryStatus::done);
    const auto scan = scanOutputs(dir / "out");
    EXPECT_EQ(std::count_if(scan.outputs.begin(), scan.outputs.end(),
                            [](const fs::path& f) { return f.extension() == ".wav"; }),
              1);
}

TEST_F(ExportSafety, AFullDiskFailsWhatDoesNotFitAndLeavesNothingUnfinished)
{
    wav(dir / "in/Big.wav", 20.0); // 5.8 MB
    for (const char* name : {"Small1.wav", "Small2.wav", "Small3.wav"})
        wav(dir / "in" / name, 0.1); // 29 kB each
    importAndPreview(dir / "in");
    const std::map<std::string, std::size_t> frames{{"Big.wav", framesOf(20.0)},
                                                    {"Small1.wav", framesOf(0.1)},
                                                    {"Small2.wav", framesOf(0.1)},
                                                    {"Small3.wav", framesOf(0.1)}};

    {
        // A 1 MB file system where the outputs go (the report goes beside it, on the real disk); where the
        // machine allows no mount, files of at most 1 MB.
        Mount disk(dir / "out/in_leveled_-18.0RMS", 0, "size=1m");
        std::optional<FileSizeLimit> limit;
        if (!disk.active())
            limit.emplace(1 << 20);
        exportInto(dir / "out");
        const auto list = entries();
        EXPECT_EQ(named(list, "Big.wav").status, EntryStatus::failed);
        // The small files fit, unless one was written while the big one held the whole disk.
        EXPECT_GE(expectCompleteOrAbsent(dir / "out", frames, kWriteFailed), 1);
        EXPECT_EQ(summary().failed, static_cast<int>(std::count_if(
                                        list.begin(), list.end(),
                                        [](const FileEntry& e) { return e.status == EntryStatus::failed; })));
    }
    expectAGoodFolderTakesEverything(frames);
}

TEST_F(ExportSafety, AnOutputFolderRemovedMidExportLeavesOnlyCompleteFiles)
{
    std::map<std::string, std::size_t> frames;
    for (int i = 1; i <= 6; ++i)
    {
        const auto name = "Take" + std::to_string(i) + ".wav";
        wav(dir / "in" / name, 30.0, 0.3, SF_FORMAT_PCM_16);
        frames[name] = framesOf(30.0);
    }
    importAndPreview(dir / "in");
    const auto folder = dir / "out/in_leveled_-18.0RMS";
    startExportInto(dir / "out");
    // Removed while the first files are being written and none is finished.
    bool removed = false;
    ASSERT_TRUE(MessageLoop::pumpUntil(
        [&]
        {
            const auto scan = scanOutputs(folder);
            if (!scan.temporaries.empty() && scan.outputs.empty())
            {
                std::error_code ec;
                fs::remove_all(folder, ec);
                removed = !ec;
            }
            return removed || controller->isIdle();
        },
        120s));
    ASSERT_TRUE(removed) << "the export finished before its folder could be removed";
    ASSERT_TRUE(waitIdle());
    const auto done = expectCompleteOrAbsent(dir / "out", frames);
    EXPECT_LT(done, 6) << "the file being written when its folder went is not published";
    for (const auto& e : entries())
        if (e.status == EntryStatus::failed)
        {
            const auto path = folder / e.file.filename();
            EXPECT_EQ(e.statusMessage,
                      "Cannot create output file: " + path.string() + " (No such file or directory)");
        }
    expectAGoodFolderTakesEverything(frames);
}

TEST_F(ExportSafety, AFolderThatCannotBeWrittenFailsOnlyTheFilesBoundThere)
{
    wav(dir / "in/Loud.wav", 0.5);
    wav(dir / "in/Drums/Kick.wav", 0.5);
    wav(dir / "in/Drums/Snare.wav", 0.5);
    importAndPreview(dir / "in");
    const auto drums = dir / "out/in_leveled_-18.0RMS/Drums";
    // Root writes anywhere a mode forbids it, but not into a read-only file system.
    Mount readOnly(drums, MS_RDONLY, "size=64k");
    if (!readOnly.active())
    {
        if (::geteuid() == 0)
            GTEST_SKIP() << "running as root where no file system can be mounted";
        fs::permissions(drums, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const std::string reason = readOnly.active() ? "Read-only file system" : "Permission denied";
    exportInto(dir / "out");
    const std::map<std::string, std::size_t> frames{
        {"Loud.wav", framesOf(0.5)}, {"Kick.wav", framesOf(0.5)}, {"Snare.wav", framesOf(0.5)}};
    EXPECT_EQ(expectCompleteOrAbsent(dir / "out", frames), 1);
    for (const auto& e : entries())
        if (e.status == EntryStatus::failed)
        {
            EXPECT_EQ(e.statusMessage, "Cannot create output file: " + (drums / e.file.filename()).string() +
                                           " (" + reason + ")");
        }
    if (!readOnly.active())
        fs::permissions(drums, fs::perms::owner_all);
    expectAGoodFolderTakesEverything(frames);
}
