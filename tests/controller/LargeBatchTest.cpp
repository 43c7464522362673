// A batch of ten thousand short files through the controller with the real job thread, worker pools,
// readers and writers: import, analyse, preview and export all finish; memory grows with what is
// kept per entry, never with the files; a cancel in any phase ends it at once. Built as its own test
// program with the ctest label "large" (under a minute in a release build on two cores), so a quick
// run or a sanitizer build may leave it out with -LE large.
#include "ControllerFixture.h"
#include "support/MemoryProbe.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <unistd.h>

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{
constexpr int kFiles = 10000;
constexpr int kRate = 48000;
constexpr int kFrames = kRate / 10; // 0.1 s

// A 16-bit mono WAV file of a 997 Hz tone, whole in memory: written as it is, ten thousand files
// take a moment where a writer library per file would take much longer.
std::string toneWav(double amplitude)
{
    std::string bytes;
    const auto put32 = [&bytes](std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto put16 = [&bytes](std::uint16_t v)
    {
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>(v >> 8));
    };
    const std::uint32_t dataBytes = kFrames * 2;
    bytes += "RIFF";
    put32(36 + dataBytes);
    bytes += "WAVEfmt ";
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(kRate);
    put32(kRate * 2);
    put16(2);
    put16(16);
    bytes += "data";
    put32(dataBytes);
    for (int i = 0; i < kFrames; ++i)
    {
        const double v = amplitude * std::sin(2.0 * 3.14159265358979 * 997.0 * i / kRate);
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))));
    }
    return bytes;
}

std::size_t countFiles(const fs::path& root, const std::string& extension)
{
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == extension)
            ++n;
    return n;
}

// Where the batch and its leveled copies go: memory-backed /dev/shm when it has room, the temporary
// folder otherwise. Every leveled copy is synced to disk before it is renamed into place, so on a busy
// disk an export of ten thousand files spends minutes waiting for the disk; in memory the test
// measures the program, and the bench in bench/ measures the disk as well.
class BatchFolder
{
public:
    explicit BatchFolder(const fs::path& fallback)
    {
        std::error_code ec;
        const fs::path shm = "/dev/shm";
        const auto space = fs::space(shm, ec);
        root = !ec && space.available > (1ull << 30)
                   ? shm / ("quorvale-large-batch-" + std::to_string(::getpid()))
                   : fallback / "large-batch";
        fs::create_directories(root);
    }
    ~BatchFolder()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    BatchFolder(const BatchFolder&) = delete;
    BatchFolder& operator=(const BatchFolder&) = delete;

    fs::path root;
};

class LargeBatch : public ControllerFixture
{
protected:
    std::unique_ptr<BatchFolder> folder;
    fs::path batch;

    void SetUp() override
    {
        folder = std::make_unique<BatchFolder>(dir.path());
        // Ten folders of a thousand: the groups of a real session.
        batch = folder->root / "Session";
        std::vector<std::string> tones;
        for (int k = 0; k < 16; ++k)
            tones.push_back(toneWav(0.02 + 0.05 * k));
        for (int i = 0; i < kFiles; ++i)
        {
            const auto group = batch / ("Group " + std::to_string(i / 1000));
            if (i % 1000 == 0)
                fs::create_directories(group);
            std::ofstream(group / ("take " + std::to_string(i) + ".wav"), std::ios::binary)
                << tones[static_cast<std::size_t>(i % 16)];
        }
        useRealJobs = true;
        minimumBusyMs = 0; // as the command line runs it: no display to keep a spinner on
        makeController();
    }

    bool waitIdle(std::chrono::milliseconds limit = 300s)
    {
        return MessageLoop::pumpUntil([this] { return controller->isIdle(); }, limit);
    }

    bool waitFor(const std::function<bool()>& condition) { return MessageLoop::pumpUntil(condition, 120s); }

    template <typename T> T locked(T AppController::*member) const
    {
        std::lock_guard guard(controller->lock);
        return (*controller).*member;
    }

    std::size_t entryCount() const
    {
        std::lock_guard guard(controller->lock);
        return controller->entries.size();
    }

    int entriesWithStatus(EntryStatus status) const
    {
        std::lock_guard guard(controller->lock);
        return static_cast<int>(std::count_if(controller->entries.begin(), controller->entries.end(),
                                              [status](const FileEntry& e) { return e.status == status; }));
    }

    // Runs `start`, waits until `running` says the phase is well under way, cancels, and answers how
    // long the controller took to be idle again (ms).
    double cancelMidway(const std::function<void()>& start, const std::function<bool()>& running)
    {
        start();
        EXPECT_TRUE(waitFor([&] { return running() || controller->isIdle(); }));
        EXPECT_FALSE(controller->isIdle()) << "the phase ended before it could be cancelled";
        const double from = highResolutionMs();
        controller->cancelJob();
        EXPECT_TRUE(waitIdle(30s));
        return highResolutionMs() - from;
    }

    double timed(const std::function<void()>& start)
    {
        const double from = highResolutionMs();
        start();
        EXPECT_TRUE(waitIdle());
        return highResolutionMs() - from;
    }

    void TearDown() override
    {
        ControllerFixture::TearDown();
        folder.reset();
    }

    fs::path outputRoot() const { return folder->root; }
};
} // namespace

TEST_F(LargeBatch, TenThousandFilesGoThroughEveryPhaseInBoundedMemoryAndEachPhaseCancelsAtOnce)
{
    // A cancel must end a phase long before the phase would have ended by itself: each phase over ten
    // thousand files takes seconds, so a cancel that waited for the batch would take as long.
    const double kCancelBoundMs = 1000.0;

    // ---- import, cancelled while it scans ----
    const double importCancel = cancelMidway([&] { controller->importPaths({batch.string()}); },
                                             [&] { return controller->jobRunner()->jobActive(); });
    EXPECT_LT(importCancel, kCancelBoundMs);
    EXPECT_EQ(entryCount(), 0u) << "a cancelled import adds nothing";

    // ---- analysis, cancelled after the first entries ----
    const double analyseCancel =
        cancelMidway([&] { controller->importPaths({batch.string()}); },
                     [&]
                     {
                         return locked(&AppController::jobKind) == JobKind::analyze &&
                                entriesWithStatus(EntryStatus::analyzed) > 200;
                     });
    EXPECT_LT(analyseCancel, kCancelBoundMs);
    EXPECT_EQ(entryCount(), static_cast<std::size_t>(kFiles));
    EXPECT_LT(entriesWithStatus(EntryStatus::analyzed), kFiles) << "the analysis stopped part way";
    controller->clearBatch();

    // ---- the whole job, timed, in bounded memory ----
    const std::size_t heapBefore = heapBytesInUse();
    const std::size_t residentBefore = residentBytes();
    const bool peakReset = resetPeakResident();

    const double importAndAnalyseMs = timed([&] { controller->importPaths({batch.string()}); });
    EXPECT_EQ(entryCount(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(entriesWithStatus(EntryStatus::analyzed) + entriesWithStatus(EntryStatus::warning), kFiles);

    // ---- preview, cancelled part way, then whole ----
    const double previewCancel =
        cancelMidway([&] { controller->previewProcess(); },
                     [&]
                     {
                         return locked(&AppController::jobKind) == JobKind::preview &&
                                locked(&AppController::progressDone) > 200;
                     });
    EXPECT_LT(previewCancel, kCancelBoundMs);
    EXPECT_LT(entriesWithStatus(EntryStatus::done), kFiles) << "the preview stopped part way";
    const double previewMs = timed([&] { controller->previewProcess(); });
    EXPECT_EQ(entriesWithStatus(EntryStatus::done), kFiles);
    EXPECT_TRUE(locked(&AppController::readyForExport));

    // ---- export, whole, then again cancelled part way ----
    const double exportMs = timed([&] { controller->exportAll(); });
    const auto summary = locked(&AppController::lastExport);
    EXPECT_EQ(summary.exported, kFiles);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(summary.verified, kFiles);
    ASSERT_EQ(summary.reportFiles.size(), 1u);
    EXPECT_EQ(countFiles(outputRoot(), ".wav"), 2u * kFiles) << "every source and its leveled copy";
    {
        std::ifstream report(summary.reportFiles.front());
        const auto lines =
            std::count(std::istreambuf_iterator<char>(report), std::istreambuf_iterator<char>(), '\n');
        EXPECT_EQ(lines, kFiles + 3) << "two lines about the export, the column heads and a row per file";
    }

    const std::size_t peakResident = peakResidentBytes();
    const double exportCancel =
        cancelMidway([&] { controller->exportAll(); },
                     [&]
                     {
                         return locked(&AppController::jobKind) == JobKind::exportFiles &&
                                locked(&AppController::progressDone) > 200;
                     });
    EXPECT_LT(exportCancel, kCancelBoundMs);
    EXPECT_LT(countFiles(outputRoot(), ".wav"), 3u * kFiles) << "the second export stopped part way";

    // Per entry the batch keeps its record with a 512-point waveform (2 kB of peaks, about 3 kB in
    // all); during a job the job's copy, the copies handed back per entry and the result list are alive
    // too, so up to four copies: 12 kB. Anything kept per file beyond that (its samples: 9.6 kB in the
    // file, 19 kB as floats; a reader's block buffer: 256 kB) would exceed 16 kB per entry at once.
    const double kBudgetPerEntry = 16.0 * 1024;
    const double perEntry =
        (static_cast<double>(peakResident) - static_cast<double>(residentBefore)) / kFiles;
    RecordProperty("importAndAnalyseMs", static_cast<int>(importAndAnalyseMs));
    RecordProperty("previewMs", static_cast<int>(previewMs));
    RecordProperty("exportMs", static_cast<int>(exportMs));
    RecordProperty("cancelMs", std::to_string(static_cast<int>(importCancel)) + " import, " +
                                   std::to_string(static_cast<int>(analyseCancel)) + " analyse, " +
                                   std::to_string(static_cast<int>(previewCancel)) + " preview, " +
                                   std::to_string(static_cast<int>(exportCancel)) + " export");
    RecordProperty("peakResidentGrowthBytesPerEntry", static_cast<int>(perEntry));
    if (!sanitizedAllocator() && peakReset)
    {
        EXPECT_LT(perEntry, kBudgetPerEntry);
    }

    // Once the batch is cleared, nothing of it stays behind.
    controller->clearBatch();
    MessageLoop::pumpFor(50ms);
    const auto heapAfter = heapBytesInUse();
    RecordProperty("heapLeftAfterClearingBytes",
                   std::to_string(static_cast<long long>(heapAfter) - static_cast<long long>(heapBefore)));
    EXPECT_LT(heapAfter, heapBefore + 2u * 1024 * 1024);
}
