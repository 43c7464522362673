// The command functions of the page: state, dialogs, import, preview render, export, batch, cancel,
// reveal, links, feedback, updates, window and preview playback. Registered in this order, with the
// settings functions in between.
#include "BridgeConfig.h"
#include "EventPayloads.h"
#include "ExternalUrlPolicy.h"
#include "FeedbackMail.h"
#include "WebAppBridge.h"
#include "WebAppStateSerializer.h"
#include "model/Language.h"
#include "model/Text.h"
#include "export/OutputPaths.h"
#include "jobs/ImportRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvale::bridge
{
namespace fs = std::filesystem;

namespace
{
// Window-resize duration in milliseconds, used when the page sends no fourth argument to
// requestWindowSize; it then passes through wholeNumber and the floor at 0 like a given value.
constexpr double kDefaultResizeDurationMs = 280.0;

// An empty path is refused before the filesystem is asked. The error_code overload makes a failing
// lookup, such as a missing path or a denied permission, read as false instead of throwing.
bool isExistingFolder(const fs::path& p)
{
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// A number from the page as whole pixels or milliseconds: truncated, as an integer conversion does,
// and kept within the int range so that the conversion is defined for any input; NaN reads 0.
int wholeNumber(double value)
{
    if (std::isnan(value))
        return 0;
    // Truncation goes toward zero, so 1200.9 gives 1200 and -3.7 gives -3. Out-of-range values are
    // pinned first: 1e12 gives 2147483647.
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

// Turns the import extensions into file-chooser globs in first-seen order. Both ".wav" and "wav"
// become "*.wav", and the duplicate check keeps only one of them.
std::vector<std::string> fileChooserPatterns()
{
    std::vector<std::string> patterns;
    for (const auto& ext : buildImportExtensions())
    {
        // An empty extension would produce "*." and is skipped.
        if (ext.empty())
            continue;
        auto pattern = ext[0] == '.' ? "*" + ext : "*." + ext;
        if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
            patterns.push_back(std::move(pattern));
    }
    return patterns;
}

// "importPaths": an array gives the text of each element, a string itself; trimmed, blanks dropped.
// Anything else gives nothing.
std::vector<std::string> pathsFromPage(const Json& value)
{
    // For example, [" /music/a.wav ", "   "] gives the single path "/music/a.wav". A lone string
    // is trimmed the same way.
    std::vector<std::string> texts;
    if (value.is_array())
        for (std::size_t i = 0; i < value.size(); ++i)
            texts.push_back(NativeArguments(value).string(i));
    else if (value.is_string())
        texts.push_back(value.get<std::string>());

    std::vector<std::string> paths;
    for (const auto& t : texts)
        if (auto p = text::trim(t); !p.empty())
            paths.push_back(std::move(p));
    return paths;
}

Json appState(const AppController& controller, const NativeArguments& a)
{
    // Argument 0 picks the reduced state and defaults to false, so a call without arguments gets
    // the full state. The result is serialised to text with an indent of 2.
    const bool light = a.boolean(0, false);
    const auto document = light ? WebAppStateSerializer::buildLightState(controller)
                                : WebAppStateSerializer::buildAppState(controller, true);
    return toJsonText(document, 2);
}

// The settings' output folder, or the folder this batch exports into when that exists already.
fs::path outputFolderToReveal(const AppController& controller)
{
    const auto s = controller.settings();
    std::string importFolder;
    {
        // The import folder is copied out under the lock, so the filesystem checks below run
        // without holding it.
        std::lock_guard guard(controller.lock);
        importFolder = controller.importFolder;
    }
    if (isExistingFolder(importFolder))
    {
        // Resolves where this batch's export would go. The result is used only if that folder
        // exists already; otherwise the configured output directory is returned even when it is
        // missing.
        const auto resolved = OutputPaths::resolveOutputDirectory(s.outputDirectory, importFolder, "", s);
        if (isExistingFolder(resolved))
            return resolved;
    }
    return s.outputDirectory;
}

bool revealOutputFolder(AppController& controller)
{
    const auto folder = outputFolderToReveal(controller);
    // Answers false when the folder does not exist or the desktop service cannot reveal it. The
    // page receives this boolean.
    return isExistingFolder(folder) && controller.desktopServices().revealPath(folder);
}

bool revealExportReport(AppController& controller)
{
    std::string report;
    {
        // Only the first report file of a valid last export is considered. It is copied under the
        // lock and checked afterwards.
        std::lock_guard guard(controller.lock);
        if (controller.lastExport.valid && !controller.lastExport.reportFiles.empty())
            report = controller.lastExport.reportFiles.front();
    }
    std::error_code ec;
    // The report must exist and must not be a directory. Filesystem errors read as false through
    // the shared error code.
    const bool isFile = !report.empty() && fs::exists(report, ec) && !fs::is_directory(report, ec);
    return isFile && controller.desktopServices().revealPath(report);
}
Json playPreview(PreviewController& preview, const NativeArguments& a)
{
    // The lane in argument 1 defaults to "before" when the page omits it.
    return preview.play(a.string(0), a.string(1, "before"));
}

// Answers whether an engine exists.
Json pausePreview(PreviewController& preview, const NativeArguments&)
{
    return preview.pause();
}

Json seekPreview(PreviewController& preview, const NativeArguments& a)
{
    // The position is a fraction of the track: 1.5 becomes 1.0, -0.2 becomes 0.0, and a missing
    // argument becomes 0.
    return preview.seek(a.string(0), std::clamp(a.number(1, 0.0), 0.0, 1.0));
}

Json setPreviewLane(PreviewController& preview, const NativeArguments& a)
{
    return preview.setLane(a.string(0), a.string(1, "before"));
}
} // namespace

void WebAppBridge::registerCommandFunctions()
{
    auto& f = functions;
    // The wrappers decide the answer. answering sends the body's value; answeringTrue sends true
    // after the body runs; guarded skips the body while the controller is busy but still answers
    // true; deferred answers only after its work has run on the message loop.
    f.addFunction("getAppState",
                  answering([this](const NativeArguments& a) { return appState(controller, a); }));
    f.addFunction("browseForFiles", guarded([this](const NativeArguments&) { browseForFiles(); }));
    f.addFunction("browseOutputDirectory", guarded([this](const NativeArguments&)
                                                   { controller.chooseOutputDirectoryInteractively(); }));
    // This goes through the bridge's importPaths, which resets sentWaveformIds for an empty batch.
    // Unlike a drop, it makes no busy check of its own.
    f.addFunction("importPaths",
                  answeringTrue([this](const NativeArguments& a) { importPaths(pathsFromPage(a.at(0))); }));
    // The handler returns at once. The page's answer comes only after the posted work has
    // finished.
    f.addFunction("previewProcess", deferred([this] { controller.previewProcess(); }));
    f.addFunction("exportAll", deferred([this] { controller.exportAll(); }));
    f.addFunction("clearBatch", guarded([this](const NativeArguments&) { controller.clearBatch(); }));
    f.addFunction("analyzeAll",
                  guarded([this](const NativeArguments&) { controller.startAnalyzeJob(false); }));
    // The controller cancels only while busy.
    f.addFunction("cancelJob", answeringTrue([this](const NativeArguments&) { controller.cancelJob(); }));

    registerSettingsFunctions();

    f.addFunction("revealOutputFolder",
                  answering([this](const NativeArguments&) { return Json(revealOutputFolder(controller)); }));
    f.addFunction("revealExportReport",
                  answering([this](const NativeArguments&) { return Json(revealExportReport(controller)); }));

    registerExportSettingsFunctions();

    registerDesktopFunctions();
    registerPreviewFunctions();
}

void WebAppBridge::registerDesktopFunctions()
{
    auto& f = functions;
    // Disallowed URLs are dropped silently; the page is not told either way.
    f.addFunction("openExternalUrl", answeringTrue([this](const NativeArguments& a) { openExternalUrl(a); }));
    // This is registered without a wrapper because its answer is asynchronous: done is called once
    // the mail attempt reports whether it opened.
    f.addFunction("sendFeedback",
                  [this](const Json& args, NativeCompletion done) { sendFeedbackMail(args, done); });
    f.addFunction("checkForUpdates",
                  answeringTrue([this](const NativeArguments&) { checkForUpdatesFromSettings(); }));
    f.addFunction("skipUpdateVersion", answeringTrue([this](const NativeArguments& a)
                                                     { updateChecker->skipVersion(a.string(0)); }));
    f.addFunction("getNativeChromeMetrics",
                  answering([this](const NativeArguments&) { return chromeMetricsObject(); }));
    f.addFunction("requestWindowSize",
                  answeringTrue([this](const NativeArguments& a) { requestWindowSize(a); }));
}

void WebAppBridge::registerPreviewFunctions()
{
    auto& f = functions;
    // The body is a plain function pointer, so only captureless functions fit. While the
    // controller has no preview, the page is answered false and the body is not called.
    const auto withPreview = [this](Json (*body)(PreviewController&, const NativeArguments&))
    {
        return answering(
            [this, body](const NativeArguments& a)
            {
                auto* p = controller.preview();
                return p != nullptr ? body(*p, a) : Json(false);
            });
    };
    f.addFunction("playPreview", withPreview(playPreview));
    f.addFunction("pausePreview", withPreview(pausePreview));
    // Unlike the other preview calls, stop answers true even when no preview exists.
    f.addFunction("stopPreview", answeringTrue(
                                     [this](const NativeArguments& a)
                                     {
                                         if (auto* p = controller.preview())
                                             p->stop(a.boolean(0, true)); // rewinds unless told not to
                                     }));
    f.addFunction("seekPreview", withPreview(seekPreview));
    f.addFunction("setPreviewLane", withPreview(setPreviewLane));
}

void WebAppBridge::openExternalUrl(const NativeArguments& a)
{
    // The mail opener from mailOpener is handed to the policy as well.
    ExternalUrlPolicy::openIfAllowed(a.string(0), controller.desktopServices(), mailOpener());
}

void WebAppBridge::sendFeedbackMail(const Json& args, NativeCompletion done)
{
    // A recipient given in the bridge options overrides the address fixed at build time.
    const auto recipient = options.feedbackRecipient.empty() ? feedbackAddress() : options.feedbackRecipient;
    // The completion is wrapped so that the page receives the boolean of whether the mail client
    // was opened.
    sendFeedback(
        NativeArguments(args).string(0), controller.desktopServices(), currentVersion(), recipient,
        [done](bool opened) { done(opened); }, aliveFlag, mailOpener());
}

Json WebAppBridge::chromeMetricsObject() const
{
    const auto m = chromeMetrics();
    return EventPayloads::chromeMetrics(m.titleBarInset, m.windowChromeHeight, m.workAreaWidth,
                                        m.workAreaHeight);
}

void WebAppBridge::requestWindowSize(const NativeArguments& a)
{
    // With fewer than two arguments nothing changes, and the wrapper still answers true.
    if (a.size() < 2)
        return;
    // For example, [1200.9, 800, true, -5] applies 1200 × 800 with the flag set and a duration of
    // 0. Argument 2 defaults to true.
    applyWindowContentSize(wholeNumber(a.number(0)), wholeNumber(a.number(1)), a.boolean(2, true),
                           std::max(0, wholeNumber(a.number(3, kDefaultResizeDurationMs))));
}

void WebAppBridge::browseForFiles()
{
    DesktopServices::FilePickRequest request;
    request.title = tr("浏览文件…", "Browse files…");
    request.patterns = fileChooserPatterns();
    request.allowFolders = true;
    request.allowMultiple = true;
    // The picker is asynchronous. The callback checks the alive flag, captured by value, before
    // touching `this`, so a result arriving after the bridge is gone is dropped, as is an empty
    // selection.
    controller.desktopServices().pickFiles(request,
                                           [this, alive = aliveFlag](std::vector<std::string> paths)
                                           {
                                               // This calls the controller directly, bypassing the
                                               // bridge's importPaths, so sentWaveformIds is not
                                               // reset here.
                                               if (alive->load() && !paths.empty())
                                                   controller.importPaths(paths);
                                           });
}

void WebAppBridge::importPaths(const std::vector<std::string>& paths)
{
    // An empty list does nothing; in particular, sentWaveformIds is kept.
    if (paths.empty())
        return;
    // A batch that is empty holds no waveform the page could still have.
    bool batchEmpty = false;
    {
        // Emptiness is read under the lock, and the lock is released before controller.importPaths
        // is called.
        std::lock_guard guard(controller.lock);
        batchEmpty = controller.entries.empty();
    }
    if (batchEmpty)
        sentWaveformIds.clear();
    controller.importPaths(paths);
}

void WebAppBridge::importPathsFromDrag(const std::vector<std::string>& paths)
{
    // A drop made while the controller is busy is ignored entirely.
    if (!isControllerBusy())
        importPaths(paths);
}

ExternalUrlPolicy::Opener WebAppBridge::mailOpener() const
{
    // A mail fallback set in the options wins; otherwise runXdgOpen is used.
    return options.mailFallback ? options.mailFallback
                                : ExternalUrlPolicy::Opener(ExternalUrlPolicy::runXdgOpen);
}

// ---- how functions answer ----

NativeFunctionRouter::Handler WebAppBridge::answering(std::function<Json(const NativeArguments&)> body)
{
    return [body = std::move(body)](const Json& args, NativeCompletion done)
    {
        // The body's value is the page's answer. The arguments are wrapped so that missing or
        // mistyped ones fall back to the defaults given at each call.
        done(body(NativeArguments(args)));
    };
}

NativeFunctionRouter::Handler WebAppBridge::answeringTrue(std::function<void(const NativeArguments&)> body)
{
    return [body = std::move(body)](const Json& args, NativeCompletion done)
    {
        // The body runs before done, so the page's true arrives only after the change has been
        // made.
        body(NativeArguments(args));
        done(true);
    };
}

NativeFunctionRouter::Handler WebAppBridge::guarded(std::function<void(const NativeArguments&)> body)
{
    return [this, body = std::move(body)](const Json& args, NativeCompletion done)
    {
        // The busy check happens at call time, not at registration. The page is told true even
        // when the body was skipped.
        if (!isControllerBusy())
            body(NativeArguments(args));
        done(true);
    };
}

NativeFunctionRouter::Handler WebAppBridge::deferred(std::function<void()> work)
{
    return [this, work = std::move(work)](const Json&, NativeCompletion done)
    {
        // The page's arguments are ignored. The work and the completion are copied into the task,
        // so both outlive this handler, and done(true) follows work() in the same task.
        MessageLoop::post(aliveFlag,
                          [work, done]
                          {
                              work();
                              done(true);
                          });
    };
}

} // namespace quorvale::bridge
