// quorvale-cli analyze: measures files and folders with the same LevelAnalyzer the application
// uses, and prints a table, JSON or CSV. Defaults come from the user's saved settings, which are
// only read.
#include "AnalyzeFiles.h"
#include "AnalyzeOutput.h"
#include "Commands.h"
#include "model/Language.h"
#include "model/SettingsStore.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace quorvale::cli
{
namespace
{
// Filled by CLI11 during parsing and read only by runAnalyze. The paired flags (lufs/rms,
// truePeak/noTruePeak, json/csv) are made exclusive at registration, so at most one of each pair
// is set. An unset silenceThreshold means the saved setting applies.
struct AnalyzeOptions
{
    bool lufs = false;
    bool rms = false;
    bool truePeak = false;
    bool noTruePeak = false;
    std::optional<float> silenceThreshold;
    bool json = false;
    bool csv = false;
    bool waveform = false;
    std::string lang;
    std::vector<std::string> paths;
};

// A live "Measuring 3/120" line on standard error, shown only on a terminal and only once the work
// has taken a moment, so quick runs and pipes stay clean.
class ProgressReporter
{
public:
    // Whether standard error is a terminal is decided once. The clock starts here, so the 700 ms
    // grace period counts from the reporter's creation, just before measuring starts.
    ProgressReporter() : live(isatty(STDERR_FILENO) == 1), start(std::chrono::steady_clock::now()) {}

    void update(std::size_t done, std::size_t total)
    {
        // A run that ends within 700 ms, or whose standard error is a pipe, prints nothing; shown
        // stays false, so clear() writes nothing either.
        if (!live || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(700))
            return;
        // The carriage return redraws the same line in place, e.g. "Measuring 3/120" over
        // "Measuring 2/120".
        std::fprintf(stderr, "\rMeasuring %zu/%zu", done, total);
        std::fflush(stderr);
        shown = true;
    }

    void clear()
    {
        // Returns to the start of the line and erases to its end, so the next output on the
        // terminal starts on a clean line.
        if (shown)
            std::fputs("\r\033[K", stderr);
        shown = false;
    }

private:
    bool live;
    bool shown = false;
    std::chrono::steady_clock::time_point start;
};

int runAnalyze(const AnalyzeOptions& o)
{
    // Settings are loaded and never saved here; each option below falls back to its saved value
    // when not given.
    const AppSettings settings = SettingsStore::forCurrentUser().load();
    // --lang accepts only "en" or "zh", so any non-empty value other than "en" means Chinese.
    setCurrentLanguage(o.lang.empty() ? settings.uiLanguage
                                      : (o.lang == "en" ? UiLanguage::english : UiLanguage::chinese));
    LevelMeasureOptions options;
    options.mode = o.lufs ? TargetLevelMode::lufs : (o.rms ? TargetLevelMode::rms : settings.targetMode);
    options.measureTruePeak = o.truePeak ? true : (o.noTruePeak ? false : settings.useTruePeakForWarning);
    options.silenceThresholdDbfs = o.silenceThreshold.value_or(settings.silenceThresholdDbfs);
    // A waveform is computed only when it will be printed, that is, for JSON output with
    // --waveform.
    options.computeWaveform = o.waveform && o.json;
    options.detectDualMono = true;
    options.gain = 1.0;
    options.clipToFullScale = false;

    const audio::AudioFormatRegistry registry;
    std::vector<std::filesystem::path> emptyFolders;
    const auto files = collectAudioFiles(o.paths, registry.fileExtensions(), emptyFolders);
    for (const auto& folder : emptyFolders)
        std::fprintf(stderr, "%s%s\n", tr("没有音频文件：", "No audio files in ").c_str(), folder.c_str());

    ProgressReporter progress;
    // hardware_concurrency() may report 0, so the count is kept between 1 and 8 threads.
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const auto results =
        analyzeFiles(files, options, threads,
                     [&progress](std::size_t done, std::size_t total) { progress.update(done, total); });
    // Erased before anything goes to standard output, so the progress line does not mix with the
    // report on a shared terminal.
    progress.clear();

    std::string out;
    // With no results the table is left out entirely rather than printing a header alone; JSON and
    // CSV still print their empty array or header line.
    if (o.json)
        out = formatAnalysisJson(results, o.waveform);
    else if (o.csv)
        out = formatAnalysisCsv(results);
    else if (!results.empty())
        out = formatAnalysisTable(results, options.measureTruePeak);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);

    // A given folder with no audio counts as a failure, as does any file whose measurement failed;
    // silent files do not.
    bool anyFailed = !emptyFolders.empty();
    for (const auto& r : results)
        anyFailed = anyFailed || r.failed();
    return anyFailed ? 1 : 0;
}
} // namespace

void registerAnalyzeCommand(CLI::App& app, CommandRegistry& registry)
{
    // The options live in a shared_ptr because the callbacks capture them and run after this
    // function has returned.
    auto o = std::make_shared<AnalyzeOptions>();
    auto* cmd = app.add_subcommand(
        "analyze", "Measure audio files and folders (level, peak, clipping); nothing is written");
    cmd->footer("Exit status: 0 when every file was measured, 1 when any could not be, 2 on a usage error.\n"
                "Defaults for mode, true peak and threshold come from the saved settings.\n");
    auto* lufs = cmd->add_flag("--lufs", o->lufs, "Integrated loudness (LUFS)");
    auto* rms = cmd->add_flag("--rms", o->rms, "Gated RMS (dBFS)");
    lufs->excludes(rms);
    auto* tp = cmd->add_flag("--true-peak", o->truePeak, "Report true peak (dBTP)");
    auto* noTp = cmd->add_flag("--no-true-peak", o->noTruePeak, "Report sample peak (dBFS)");
    tp->excludes(noTp);
    // Stored through a callback, so the optional stays empty when the option is absent and
    // runAnalyze falls back to the saved threshold.
    cmd->add_option_function<float>(
           "--silence-threshold", [o](float v) { o->silenceThreshold = v; },
           "Samples below this level (dBFS) are inactive; -100 or lower counts every sample")
        ->type_name("DB")
        ->check(CLI::Range(-1000.0f, 0.0f));
    auto* json = cmd->add_flag("--json", o->json, "Print one JSON array, an object per file");
    auto* csv = cmd->add_flag("--csv", o->csv, "Print CSV with a header line");
    json->excludes(csv);
    cmd->add_flag("--waveform", o->waveform, "Include the 512-point waveform in the JSON output")
        ->needs(json);
    cmd->add_option("--lang", o->lang,
                    "Language of the texts (default: the saved setting, else the locale's)")
        ->check(CLI::IsMember({"en", "zh"}));
    cmd->add_option("paths", o->paths, "Audio files and folders (folders are walked recursively)")
        ->required()
        ->type_name("PATH...");
    // CLI11 runs this only when the analyze subcommand was parsed. It only stores the action for
    // CommandRegistry::run; no measuring happens during parsing.
    cmd->callback(
        [o, &registry]
        {
            registry.action = [o]
            {
                return runAnalyze(*o);
            };
        });
}

} // namespace quorvale::cli
