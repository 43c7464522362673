// quorvale-cli level: the whole job without a window, through the same controller as the desktop:
// import, analyse, preview render, export, verify, report. The user's saved settings are the
// defaults; options override them for this run only.
#include "Commands.h"
#include "LevelReport.h"
#include "ProgressLine.h"
#include "controller/AppController.h"
#include "jobs/WorkerPool.h"
#include "model/DeliveryPresets.h"
#include "model/Language.h"
#include "model/SettingsStore.h"
#include "model/Text.h"

#include <cmath>
#include <cstdio>
#include <glib-unix.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace quorvale::cli
{
namespace fs = std::filesystem;

namespace
{
// Filled by CLI11. An optional or string field left empty means "not given, keep the saved value".
// Pairs that exclude each other are not tied together in CLI11 but checked in applyOptions, so a
// clash becomes an error text and status 2.
struct LevelOptions
{
    std::vector<std::string> paths;
    std::string preset;
    std::optional<double> lufsTarget;
    std::optional<double> rmsTarget;
    bool group = false;
    bool track = false;
    std::optional<double> maxBoost;
    std::optional<double> maxCut;
    std::optional<double> ceiling;
    bool noCeiling = false;
    bool samplePeak = false;
    bool truePeak = false;
    std::string format;
    std::string bitDepth;
    bool suffix = false;
    bool keepNames = false;
    std::string output;
    std::string verify;
    bool noDither = false;
    bool noMetadata = false;
    bool json = false;
    bool dryRun = false;
    std::string lang;
    bool saveSettings = false;
    std::string settingsFile;
    bool noProgress = false;
};

// Used for both --lufs and --rms before the value is stored.
float clampTarget(double value)
{
    // Targets move in 0.5 dB steps within -60…0 dB, as everywhere else in the application.
    return normaliseLevel(static_cast<float>(value));
}

// Applies the options to the saved settings. Answers an error text for values that make no sense.
std::string applyOptions(const LevelOptions& o, AppSettings& s)
{
    // The preset goes first, so every option given with it overrides the value it names.
    if (!o.preset.empty())
    {
        // findDeliveryPreset answers null for an unknown id, which becomes the error text instead
        // of being dereferenced.
        const auto* preset = findDeliveryPreset(o.preset);
        if (preset == nullptr)
            return "unknown --preset " + o.preset;
        applyDeliveryPreset(s, *preset);
    }
    // Each clash check sits just before the options it guards, so the first clash found is the one
    // reported. The settings may already be partly changed by then; runLevel discards them on any
    // error.
    if (o.lufsTarget && o.rmsTarget)
        return "--lufs and --rms exclude each other";
    if (o.lufsTarget)
    {
        s.targetMode = TargetLevelMode::lufs;
        s.targetLufs = clampTarget(*o.lufsTarget);
        s.useTruePeakForWarning = true; // loudness mode always measures true peak, like the app
        // Called with the mode and the target just stored, after the target has been normalised.
        s.applyDetentRule(TargetLevelMode::lufs, s.targetLufs);
    }
    if (o.rmsTarget)
    {
        s.targetMode = TargetLevelMode::rms;
        s.targetRmsDbfs = clampTarget(*o.rmsTarget);
        s.applyDetentRule(TargetLevelMode::rms, s.targetRmsDbfs);
    }
    if (o.group && o.track)
        return "--group and --track exclude each other";
    if (o.group)
        s.gainMode = GainMode::group;
    if (o.track)
        s.gainMode = GainMode::track;
    // The boost is clamped to 0–48 dB, whereas a negative cut is rejected below rather than
    // clamped.
    if (o.maxBoost)
        s.maxGainUpDb = std::clamp(static_cast<float>(*o.maxBoost), 0.0f, 48.0f);
    if (o.maxCut)
    {
        if (*o.maxCut < 0)
            return "--max-cut takes a positive number of dB";
        s.maxGainDownDb = static_cast<float>(*o.maxCut);
    }
    if (o.ceiling && o.noCeiling)
        return "--ceiling and --no-ceiling exclude each other";
    if (o.ceiling)
    {
        s.enforcePeakCeiling = true;
        s.peakCeilingDb = std::clamp(static_cast<float>(*o.ceiling), -12.0f, 0.0f);
    }
    if (o.noCeiling)
        s.enforcePeakCeiling = false;
    if (o.samplePeak && o.truePeak)
        return "--sample-peak and --true-peak exclude each other";
    // Checked after the target options, so these override the true-peak choice that --lufs made.
    if (o.samplePeak)
        s.useTruePeakForWarning = false;
    if (o.truePeak)
        s.useTruePeakForWarning = true;
    if (!o.format.empty())
        s.exportFormat = o.format == "flac" ? ExportFormat::flac
                                            : (o.format == "aiff" ? ExportFormat::aiff : ExportFormat::wav);
    if (!o.bitDepth.empty())
        s.exportBitDepth = o.bitDepth == "16"   ? ExportBitDepth::bits16
                           : o.bitDepth == "24" ? ExportBitDepth::bits24
                           : o.bitDepth == "32" ? ExportBitDepth::bits32
                                                : ExportBitDepth::source;
    if (o.suffix && o.keepNames)
        return "--suffix and --keep-names exclude each other";
    if (o.suffix)
        s.namingMode = NamingMode::suffix;
    if (o.keepNames)
        s.namingMode = NamingMode::keep;
    if (!o.verify.empty())
        s.exportVerify = o.verify == "off"      ? ExportVerifyMode::off
                         : o.verify == "verify" ? ExportVerifyMode::verify
                                                : ExportVerifyMode::csv;
    if (o.noDither)
        s.ditherOnExport = false;
    if (o.noMetadata)
        s.keepMetadata = false;
    if (!o.lang.empty())
        s.uiLanguage = o.lang == "en" ? UiLanguage::english : UiLanguage::chinese;
    // An empty text means every option was applied.
    return {};
}

// A private settings file for the run, so the controller's own saves (the first import records its
// folder as the output folder) never touch the user's file.
struct RunSettingsFile
{
    fs::path folder;
    fs::path file;
    RunSettingsFile()
    {
        // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder. On
        // failure, folder stays empty, and runLevel checks for that before using file.
        std::string pattern = (fs::temp_directory_path() / "quorvale-cli-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            folder = pattern;
        file = folder / "Quorvale.settings";
    }
    // Removes the whole folder, settings file included, on every return path of runLevel; errors
    // are ignored.
    ~RunSettingsFile()
    {
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
};

int runLevel(const LevelOptions& o)
{
    // --settings-file replaces the user's store with one at that path, both for loading the
    // defaults and for --save-settings at the end.
    const auto userStore =
        o.settingsFile.empty() ? SettingsStore::forCurrentUser() : SettingsStore(o.settingsFile, {});
    AppSettings settings = userStore.load();
    // A bad combination stops the run with status 2 before any file is touched.
    if (const auto problem = applyOptions(o, settings); !problem.empty())
    {
        std::fprintf(stderr, "quorvale-cli level: %s\n", problem.c_str());
        return 2;
    }
    for (const auto& p : o.paths)
    {
        std::error_code ec;
        // Every path is checked up front, so one missing path stops the run with status 2 before
        // anything is imported.
        if (!fs::exists(AppController::fileFromDragPath(p), ec))
        {
            std::fprintf(stderr, "quorvale-cli level: no such file or folder: %s\n", p.c_str());
            return 2;
        }
    }

    RunSettingsFile runFile;
    // The settings, with the options applied, are written to the private file first because the
    // controller is constructed from that store.
    if (runFile.folder.empty() || !SettingsStore(runFile.file, {}).save(settings))
    {
        std::fprintf(stderr, "quorvale-cli level: cannot create a temporary settings file\n");
        return 1;
    }

    HeadlessDesktopServices desktop;
    // Nothing is displayed: nothing waits for a display, and no thread is kept for one.
    AppController::Parts parts;
    parts.minimumBusyMs = 0;
    WorkerPool::setInterfaceThread(false);
    AppController controller(SettingsStore(runFile.file, {}), desktop, std::move(parts));
    // A live bar is drawn only on a terminal and never with --json; otherwise progress goes out as
    // plain lines, unless --no-progress turns it off.
    const auto style = o.noProgress                                ? ProgressLine::Style::none
                       : (!o.json && ::isatty(STDERR_FILENO) == 1) ? ProgressLine::Style::liveTerminal
                                                                   : ProgressLine::Style::plainLines;
    ProgressLine progress(controller, style);
    controller.addListener(&progress);

    // Lives on this stack frame and is handed to the signal sources by pointer, which is why
    // finish removes both sources before runLevel returns.
    struct Interrupt
    {
        AppController* controller;
        bool interrupted = false;
    } interrupt{&controller};
    // GLib runs these handlers from its main context, not inside the signal itself, so they may
    // call cancelJob. G_SOURCE_CONTINUE keeps them installed for a second signal.
    const guint sigint = g_unix_signal_add(
        SIGINT,
        [](gpointer data) -> gboolean
        {
            auto* state = static_cast<Interrupt*>(data);
            state->interrupted = true;
            state->controller->cancelJob();
            return G_SOURCE_CONTINUE;
        },
        &interrupt);
    const guint sigterm = g_unix_signal_add(
        SIGTERM,
        [](gpointer data) -> gboolean
        {
            auto* state = static_cast<Interrupt*>(data);
            state->interrupted = true;
            state->controller->cancelJob();
            return G_SOURCE_CONTINUE;
        },
        &interrupt);

    // pumpUntil is retried after each 24-hour timeout, so this waits for as long as the controller
    // stays busy.
    const auto waitUntilIdle = [&controller]
    {
        // Jobs report back through the message loop; run it until the controller settles.
        while (!MessageLoop::pumpUntil([&controller] { return controller.isIdle(); }, std::chrono::hours(24)))
        {
        }
    };
    // The listener is detached before the progress line is cleared and the controller shut down,
    // and the signal sources go before the Interrupt they point to.
    const auto finish = [&](int status)
    {
        controller.removeListener(&progress);
        progress.clear();
        g_source_remove(sigint);
        g_source_remove(sigterm);
        controller.shutdown();
        return status;
    };

    controller.importPaths(o.paths);
    waitUntilIdle();
    // 130 is the usual exit status for a run stopped by SIGINT; SIGTERM reports it too.
    if (interrupt.interrupted)
        return finish(130);

    // Applied after the import because the import records its folder as the output folder and
    // would overwrite an earlier value.
    if (!o.output.empty())
    {
        auto copy = controller.settings();
        // Made absolute against the current directory and normalised, so "out/../x" becomes the
        // current directory plus "x".
        copy.outputDirectory = fs::absolute(o.output).lexically_normal();
        controller.updateSettings(copy, false);
    }

    bool hasEntries = false;
    {
        // The entry list is read under controller.lock.
        std::lock_guard guard(controller.lock);
        hasEntries = !controller.entries.empty();
    }
    if (hasEntries)
    {
        // The preview render runs even with --dry-run; only the export is skipped.
        controller.previewProcess();
        waitUntilIdle();
        if (interrupt.interrupted)
            return finish(130);
        if (!o.dryRun)
        {
            controller.exportAll();
            waitUntilIdle();
        }
    }
    // Cleared before the report so the progress line does not run into the table or the JSON.
    progress.clear();

    // The report is collected and printed even after an interrupt; the status is then 130.
    const auto report = LevelReport::collect(controller);
    if (o.json)
        std::fputs(LevelReport::toJson(report).c_str(), stdout);
    else
        std::fputs(LevelReport::toTable(report, o.dryRun).c_str(), stdout);

    // Saves the settings as the options made them, not the controller's copy, so neither --output
    // nor the folder recorded by the import is stored.
    if (o.saveSettings && !userStore.save(settings))
        std::fprintf(stderr, "quorvale-cli level: could not save the settings to %s\n",
                     userStore.file().c_str());

    if (interrupt.interrupted)
        return finish(130);
    // When nothing was imported, the run also ends with status 1.
    return finish(report.anyFailed || !hasEntries ? 1 : 0);
}
// Feeds the IsMember check of --preset, so only listed ids reach applyOptions.
std::vector<std::string> presetIds()
{
    std::vector<std::string> ids;
    for (const auto& preset : deliveryPresets())
        ids.emplace_back(preset.id);
    return ids;
}

// The presets and what each sets, below the options in "level --help".
std::string presetHelp()
{
    std::string out = "Delivery presets (--preset):\n";
    for (const auto& preset : deliveryPresets())
    {
        std::string id(preset.id);
        // Pads each id to 11 characters so the names line up; "ebu" gets eight spaces, and a
        // longer id stays as it is.
        id.resize(std::max<std::size_t>(id.size(), 11), ' ');
        out += "  " + id + std::string(preset.nameEnglish) + ": " + deliveryPresetSummary(preset) + "\n";
    }
    out += "A preset sets the target measure and level, the peak measure and an enforced peak ceiling.\n"
           "Options given with it override what it sets: --preset ebu --lufs -16 levels to -16 LUFS\n"
           "with a -1 dBTP ceiling.";
    return out;
}
} // namespace

void registerLevelCommand(CLI::App& app, CommandRegistry& registry)
{
    // Shared so the callbacks can use the options after this function returns.
    auto o = std::make_shared<LevelOptions>();
    auto* cmd =
        app.add_subcommand("level", "Level files and folders: analyse, preview, export, verify, report");
    cmd->add_option("paths", o->paths, "Audio files or folders")->required();
    cmd->add_option("--preset", o->preset,
                    "Delivery preset; the options below override what it sets (values listed at the end)")
        ->check(CLI::IsMember(presetIds()));
    // Stored as optionals so an absent value keeps the saved setting. The level is normalised in
    // applyOptions by clampTarget rather than checked here.
    cmd->add_option("--lufs", o->lufsTarget, "Target integrated loudness in LUFS (e.g. -23)");
    cmd->add_option("--rms", o->rmsTarget, "Target RMS level in dBFS (e.g. -18)");
    cmd->add_flag("--group", o->group, "One gain per folder (group mode)");
    cmd->add_flag("--track", o->track, "One gain per file (track mode)");
    cmd->add_option("--max-boost", o->maxBoost, "Largest boost in dB (0-48)");
    cmd->add_option("--max-cut", o->maxCut, "Largest cut in dB");
    cmd->add_option("--ceiling", o->ceiling, "Enforce this peak ceiling in dB (-12 to 0)");
    cmd->add_flag("--no-ceiling", o->noCeiling, "Do not pull gains back under a peak ceiling");
    cmd->add_flag("--sample-peak", o->samplePeak, "Use sample peak instead of true peak");
    cmd->add_flag("--true-peak", o->truePeak, "Use true peak");
    cmd->add_option("--format", o->format, "Output format")->check(CLI::IsMember({"wav", "aiff", "flac"}));
    cmd->add_option("--bit-depth", o->bitDepth, "Output bit depth")
        ->check(CLI::IsMember({"source", "16", "24", "32"}));
    cmd->add_flag("--suffix", o->suffix, "Name outputs <name>_leveled.<ext>");
    cmd->add_flag("--keep-names", o->keepNames, "Outputs keep the source names");
    cmd->add_option("--output", o->output, "Base output folder (default: the dropped folder)");
    cmd->add_option("--verify", o->verify, "Re-measure outputs and write the CSV report")
        ->check(CLI::IsMember({"off", "verify", "csv"}));
    cmd->add_flag("--no-dither", o->noDither, "Never add dither");
    cmd->add_flag("--no-metadata", o->noMetadata,
                  "Write the leveled copies without their sources' metadata (tags, time stamp, markers)");
    cmd->add_flag("--json", o->json, "Print one JSON object instead of the table");
    cmd->add_flag("--dry-run", o->dryRun, "Analyse and preview only; write nothing");
    cmd->add_option("--lang", o->lang, "Language of the texts")->check(CLI::IsMember({"en", "zh"}));
    cmd->add_flag("--save-settings", o->saveSettings, "Store these options as the saved settings");
    cmd->add_option("--settings-file", o->settingsFile, "Use this settings file instead of the user's");
    cmd->add_flag("--no-progress", o->noProgress, "Never draw the progress bar");
    // Lists the presets and what each sets under the options in --help.
    cmd->footer(presetHelp());
    // Runs only when the level subcommand was parsed. The actual work starts from
    // CommandRegistry::run after parsing.
    cmd->callback(
        [o, &registry]
        {
            registry.action = [o]
            {
                return runLevel(*o);
            };
        });
}

} // namespace quorvale::cli
