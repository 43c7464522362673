// Large batches through the real controller, as `quorvale-cli level` drives it (no minimum busy time,
// every hardware thread working): import with analysis, preview, export with verification and the
// CSV report, each timed, with the peak resident memory of each phase.
//
//   short   10,000 files of 0.1 s mono 16-bit, in ten folders
//   long    1,000 files of 3 minutes stereo 24-bit: a few distinct recordings, each reached through
//           many hard links, so the sources take a few hundred megabytes of disk; each leveled copy
//           is deleted once its entry reports it done, so the outputs never take more than the files
//           being written. The sources therefore come from the page cache: these figures are the
//           program's work, not the disk's reading.
// Reference in the same run: the same job on a batch a tenth the size. The ratio of the time per file
// says whether the work grows with the batch only (1.0) or faster; memory is given per entry.
// Usage: bench_large_batch [short files] [long files] [long seconds] [folder for the files]
#include "controller/AppController.h"
#include "jobs/WorkerPool.h"
#include "model/MessageLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <random>
#include <sndfile.h>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace
{
using namespace quorvale;
namespace fs = std::filesystem;

std::size_t statusBytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return static_cast<std::size_t>(std::stoull(line.substr(prefix.size()))) * 1024u;
    return 0;
}

// Hands freed heap back to the system and starts a new peak at the resident size that is left, so
// each phase's peak shows what that phase needs, not what an earlier one left in the allocator.
void resetPeak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A 16-bit mono WAV of 0.1 s at 48 kHz, a tone of the given amplitude.
std::string shortWav(double amplitude)
{
    constexpr int kRate = 48000;
    constexpr int kFrames = kRate / 10;
    std::string bytes;
    const auto put = [&bytes](std::uint32_t v, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    bytes += "RIFF";
    put(36 + kFrames * 2, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(kRate, 4);
    put(kRate * 2, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(kFrames * 2, 4);
    for (int i = 0; i < kFrames; ++i)
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(
                std::lround(32767.0 * amplitude * std::sin(2.0 * 3.14159265358979 * 997.0 * i / kRate)))),
            2);
    return bytes;
}

// Programme-like stereo: filtered noise on the left, a tremolo tone on the right.
bool writeLong(const fs::path& file, double seconds, std::uint32_t seed)
{
    constexpr int kRate = 48000;
    constexpr int kBlock = 65536;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sf == nullptr)
        return false;
    std::mt19937 rng(seed);
    std::normal_distribution<float> white(0.0f, 0.1f);
    std::vector<float> buffer(static_cast<std::size_t>(kBlock) * 2);
    float lp = 0.0f;
    const auto frames = static_cast<long long>(seconds * kRate);
    for (long long done = 0; done < frames;)
    {
        const long long n = std::min<long long>(kBlock, frames - done);
        for (long long i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(done + i) / kRate;
            lp += 0.2f * (white(rng) - lp);
            buffer[static_cast<std::size_t>(2 * i)] = lp;
            buffer[static_cast<std::size_t>(2 * i + 1)] = static_cast<float>(
                0.3 * (0.75 + 0.25 * std::sin(2.0 * t)) * std::sin(2.0 * 3.14159265 * (233.0 + seed) * t));
        }
        if (sf_writef_float(sf, buffer.data(), n) != n)
        {
            sf_close(sf);
            return false;
        }
        done += n;
    }
    return sf_close(sf) == 0;
}

struct Phase
{
    double seconds = 0.0;
    std::size_t peakResident = 0;
};

struct Run
{
    int files = 0;
    Phase analyse, preview, exporting;
    std::size_t residentBefore = 0;
    int exported = 0;
};

// Deletes each leveled copy as soon as its entry is done, when asked to.
class OutputSweeper : public AppController::Listener
{
public:
    bool enabled = false;
    std::unordered_set<std::string> deleted;

    void controllerStateChanged(AppController&) override {}
    void controllerBusyChanged(AppController&, bool) override {}
    void controllerJobProgressChanged(AppController& c) override
    {
        if (!enabled)
            return;
        std::vector<std::string> done;
        {
            std::lock_guard guard(c.lock);
            for (const auto& e : c.entries)
                if (e.status == EntryStatus::done && !e.outputPath.empty() && !deleted.count(e.outputPath))
                    done.push_back(e.outputPath);
        }
        for (const auto& path : done)
        {
            std::error_code ec;
            fs::remove(path, ec);
            deleted.insert(path);
        }
    }
};

bool waitIdle(AppController& c)
{
    return MessageLoop::pumpUntil([&] { return c.isIdle(); }, std::chrono::hours(6));
}

Phase timed(AppController& c, const std::function<void()>& start)
{
    resetPeak();
    const double from = highResolutionMs();
    start();
    if (!waitIdle(c))
        std::fprintf(stderr, "the phase did not end\n");
    return {(highResolutionMs() - from) / 1000.0, statusBytes("VmHWM")};
}

Run runBatch(const fs::path& root, const fs::path& batch, int files, bool sweepOutputs)
{
    HeadlessDesktopServices desktop;
    AppController::Parts parts;
    parts.minimumBusyMs = 0;
    AppSettings settings;
    settings.targetMode = TargetLevelMode::lufs;
    settings.exportBitDepth = ExportBitDepth::bits24;
    const auto settingsFile = root / ("bench-" + std::to_string(files) + ".settings");
    SettingsStore store(settingsFile, {});
    store.save(settings);
    AppController controller(store, desktop, std::move(parts));
    OutputSweeper sweeper;
    controller.addListener(&sweeper);

    Run run;
    run.files = files;
    malloc_trim(0);
    run.residentBefore = statusBytes("VmRSS");
    run.analyse = timed(controller, [&] { controller.importPaths({batch.string()}); });
    run.preview = timed(controller, [&] { controller.previewProcess(); });
    sweeper.enabled = sweepOutputs;
    run.exporting = timed(controller, [&] { controller.exportAll(); });
    {
        std::lock_guard guard(controller.lock);
        run.exported = controller.lastExport.exported;
        for (const auto& report : controller.lastExport.reportFiles)
        {
            std::error_code ec;
            fs::remove(report, ec);
        }
    }
    controller.removeListener(&sweeper);
    controller.shutdown();
    MessageLoop::drainPending();
    return run;
}

void print(const char* what, const Run& run, const Run* reference)
{
    const auto mb = [](std::size_t bytes)
    {
        return static_cast<double>(bytes) / (1024.0 * 1024.0);
    };
    const auto perEntryKb = [&](std::size_t peak)
    {
        return peak > run.residentBefore ? static_cast<double>(peak - run.residentBefore) / 1024.0 / run.files
                                         : 0.0;
    };
    std::printf("%s: %d files, %d exported; resident at the start %.1f MB\n", what, run.files, run.exported,
                mb(run.residentBefore));
    const Phase Run::*phases[] = {&Run::analyse, &Run::preview, &Run::exporting};
    const char* names[] = {"import + analyse", "preview", "export + verify"};
    for (int i = 0; i < 3; ++i)
    {
        const Phase& p = run.*phases[i];
        std::printf(
            "  %-17s %9.2f s  %7.3f ms/file  peak resident %7.1f MB (%5.1f kB per entry over the start)",
            names[i], p.seconds, 1000.0 * p.seconds / run.files, mb(p.peakResident),
            perEntryKb(p.peakResident));
        if (reference != nullptr)
        {
            const Phase& r = reference->*phases[i];
            std::printf("  ratio %.2f", (p.seconds / run.files) / (r.seconds / reference->files));
        }
        std::printf("\n");
    }
}

// Files `first` … `first + count - 1` of the short batch, in folders of a thousand.
void writeShortFiles(const fs::path& batch, int first, int count)
{
    std::vector<std::string> tones;
    for (int k = 0; k < 16; ++k)
        tones.push_back(shortWav(0.02 + 0.05 * k));
    for (int i = first; i < first + count; ++i)
    {
        const auto group = batch / ("Group " + std::to_string(i / 1000));
        fs::create_directories(group);
        std::ofstream(group / ("take " + std::to_string(i) + ".wav"), std::ios::binary)
            << tones[static_cast<std::size_t>(i % 16)];
    }
}

// `count` entries of the long batch: hard links to `distinct` recordings, in folders of a hundred.
bool linkLongFiles(const fs::path& batch, const std::vector<fs::path>& recordings, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const auto group = batch / ("Reel " + std::to_string(i / 100));
        fs::create_directories(group);
        std::error_code ec;
        fs::create_hard_link(recordings[static_cast<std::size_t>(i) % recordings.size()],
                             group / ("take " + std::to_string(i) + ".wav"), ec);
        if (ec)
        {
            std::fprintf(stderr, "cannot link: %s\n", ec.message().c_str());
            return false;
        }
    }
    return true;
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string a, b, c;
    file >> a >> b >> c;
    return a + " " + b + " " + c;
}
} // namespace

int main(int argc, char** argv)
{
    const int shortFiles = argc > 1 ? std::max(0, std::atoi(argv[1])) : 10000;
    const int longFiles = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1000;
    const double longSeconds = argc > 3 ? std::max(1.0, std::atof(argv[3])) : 180.0;
    const fs::path base = argc > 4 ? fs::path(argv[4]) : fs::temp_directory_path();
    const auto root = base / ("quorvale-large-batch-" + std::to_string(getpid()));
    fs::create_directories(root);
    WorkerPool::setInterfaceThread(false);
    std::printf("files in %s; %u hardware threads; load average before: %s\n", root.c_str(),
                std::max(1u, std::thread::hardware_concurrency()), loadAverage().c_str());

    if (shortFiles > 0)
    {
        const int small = std::max(1, shortFiles / 10);
        writeShortFiles(root / "ShortReference", 0, small);
        writeShortFiles(root / "Short", 0, shortFiles);
        const Run reference = runBatch(root, root / "ShortReference", small, false);
        const Run run = runBatch(root, root / "Short", shortFiles, false);
        print("reference, short files", reference, nullptr);
        print("short files", run, &reference);
        fs::remove_all(root / "ShortReference");
        fs::remove_all(root / "Short");
    }

    if (longFiles > 0)
    {
        std::vector<fs::path> recordings;
        const int distinct = std::min(longFiles, 4);
        fs::create_directories(root / "Recordings");
        for (int k = 0; k < distinct; ++k)
        {
            recordings.push_back(root / "Recordings" / ("recording " + std::to_string(k) + ".wav"));
            if (!writeLong(recordings.back(), longSeconds, static_cast<std::uint32_t>(k + 1)))
            {
                std::fprintf(stderr, "cannot write %s\n", recordings.back().c_str());
                fs::remove_all(root);
                return 1;
            }
        }
        const int small = std::max(1, longFiles / 10);
        if (linkLongFiles(root / "LongReference", recordings, small) &&
            linkLongFiles(root / "Long", recordings, longFiles))
        {
            const Run reference = runBatch(root, root / "LongReference", small, true);
            const Run run = runBatch(root, root / "Long", longFiles, true);
            char what[96];
            std::snprintf(what, sizeof(what), "reference, %.0f-second stereo 24-bit files", longSeconds);
            print(what, reference, nullptr);
            std::snprintf(what, sizeof(what), "%.0f-second stereo 24-bit files", longSeconds);
            print(what, run, &reference);
        }
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
    fs::remove_all(root);
    return 0;
}
