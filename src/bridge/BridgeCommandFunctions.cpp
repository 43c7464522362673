// The command functions of the page: state, dialogs, import, preview render, export, batch, cancel,
// reveal, links, feedback, updates, window and preview playback. Registered in this order.
#include "BridgeConfig.h"
#include "EventPayloads.h"
#include "ExternalUrlPolicy.h"
#include "FeedbackMail.h"
#include "NativeArguments.h"
#include "WebAppBridge.h"
#include "WebAppStateSerializer.h"
#include "core/model/Language.h"
#include "core/model/Text.h"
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
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

constexpr double kDefaultResizeDurationMs = 280.0;

std::vector<std::string> fileChooserPatterns()
{
    std::vector<std::string> patterns;
    for (const auto& ext : buildImportExtensions())
    {
        if (ext.empty())
            continue;
        auto pattern = ext[0] == '.' ? "*" + ext : "*." + ext;
        if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
            patterns.push_back(std::move(pattern));
    }
    return patterns;
}
} // namespace

void WebAppBridge::registerCommandFunctions()
{
    auto& f = functions;
    const auto guarded = [this](auto body) {
        return [this, body](const Json& args, NativeCompletion done) {
            if (isControllerBusy())
            {
                done(true);
                return;
            }
            body(args, done);
        };
    };

    f.addFunction("getAppState", [this](const Json& args, NativeCompletion done) {
        const NativeArguments a(args);
        const bool light = a.has(0) && a.boolean(0);
        const auto doc = light ? WebAppStateSerializer::buildLightState(controller)
                               : WebAppStateSerializer::buildAppState(controller, true);
        done(Json(toJsonText(doc, 2)));
    });

    f.addFunction("browseForFiles", guarded([this](const Json&, NativeCompletion done) {
        DesktopServices::FilePickRequest request;
        request.title = tr("浏览文件…", "Browse files…");
        request.patterns = fileChooserPatterns();
        request.allowFolders = true;
        request.allowMultiple = true;
        controller.desktopServices().pickFiles(request, [this, alive = aliveFlag](std::vector<std::string> paths) {
            if (alive->load() && !paths.empty())
                controller.importPaths(paths);
        });
        done(true);
    }));

    f.addFunction("browseOutputDirectory", guarded([this](const Json&, NativeCompletion done) {
        controller.chooseOutputDirectoryInteractively();
        done(true);
    }));

    f.addFunction("importPaths", [this](const Json& args, NativeCompletion done) {
        std::vector<std::string> paths;
        const NativeArguments a(args);
        if (a.has(0))
        {
            const auto& first = a.at(0);
            if (first.is_array())
            {
                for (std::size_t i = 0; i < first.size(); ++i)
                {
                    const auto p = text::trim(NativeArguments(first).string(i));
                    if (!p.empty())
                        paths.push_back(p);
                }
            }
            else if (first.is_string())
            {
                const auto p = text::trim(first.get<std::string>());
                if (!p.empty())
                    paths.push_back(p);
            }
        }
        if (!paths.empty())
        {
            bool empty = false;
            {
                std::lock_guard guard(controller.lock);
                empty = controller.entries.empty();
            }
            if (empty)
                sentWaveformIds.clear();
            controller.importPaths(paths);
        }
        done(true);
    });

    f.addFunction("previewProcess", [this](const Json&, NativeCompletion done) {
        MessageLoop::post(aliveFlag, [this, done] {
            controller.previewProcess();
            done(true);
        });
    });

    f.addFunction("exportAll", [this](const Json&, NativeCompletion done) {
        MessageLoop::post(aliveFlag, [this, done] {
            controller.exportAll();
            done(true);
        });
    });

    f.addFunction("clearBatch", guarded([this](const Json&, NativeCompletion done) {
        controller.clearBatch();
        done(true);
    }));

    f.addFunction("analyzeAll", guarded([this](const Json&, NativeCompletion done) {
        controller.startAnalyzeJob(false);
        done(true);
    }));

    f.addFunction("cancelJob", [this](const Json&, NativeCompletion done) {
        controller.cancelJob();
        done(true);
    });

    registerSettingsFunctions();

    f.addFunction("revealOutputFolder", [this](const Json&, NativeCompletion done) {
        const auto s = controller.settings();
        fs::path folder = s.outputDirectory;
        std::string importFolder;
        {
            std::lock_guard guard(controller.lock);
            importFolder = controller.importFolder;
        }
        if (!importFolder.empty() && isExistingFolder(importFolder))
        {
            const auto resolved = OutputPaths::resolveOutputDirectory(s.outputDirectory, importFolder, "", s);
            if (isExistingFolder(resolved))
                folder = resolved;
        }
        done(isExistingFolder(folder) && controller.desktopServices().revealPath(folder));
    });

    f.addFunction("revealExportReport", [this](const Json&, NativeCompletion done) {
        std::string report;
        {
            std::lock_guard guard(controller.lock);
            if (controller.lastExport.valid && !controller.lastExport.reportFiles.empty())
                report = controller.lastExport.reportFiles.front();
        }
        std::error_code ec;
        const bool exists = !report.empty() && fs::exists(report, ec) && !fs::is_directory(report, ec);
        done(exists && controller.desktopServices().revealPath(report));
    });

    registerExportSettingsFunctions();

    f.addFunction("openExternalUrl", [this](const Json& args, NativeCompletion done) {
        const auto url = NativeArguments(args).string(0);
        ExternalUrlPolicy::openIfAllowed(url, controller.desktopServices(),
                                         options.mailFallback ? options.mailFallback : ExternalUrlPolicy::Opener(ExternalUrlPolicy::runXdgOpen));
        done(true);
    });

    f.addFunction("sendFeedback", [this](const Json& args, NativeCompletion done) {
        const auto textValue = NativeArguments(args).string(0);
        const auto recipient = options.feedbackRecipient.empty() ? feedbackAddress() : options.feedbackRecipient;
        sendFeedback(textValue, controller.desktopServices(), currentVersion(), recipient,
                     [done](bool opened) { done(opened); }, aliveFlag,
                     options.mailFallback ? options.mailFallback : ExternalUrlPolicy::Opener(ExternalUrlPolicy::runXdgOpen));
    });

    f.addFunction("checkForUpdates", [this](const Json&, NativeCompletion done) {
        checkForUpdatesFromSettings();
        done(true);
    });

    f.addFunction("skipUpdateVersion", [this](const Json& args, NativeCompletion done) {
        updateChecker->skipVersion(NativeArguments(args).string(0));
        done(true);
    });

    f.addFunction("getNativeChromeMetrics", [this](const Json&, NativeCompletion done) {
        const auto m = chromeMetrics();
        done(EventPayloads::chromeMetrics(m.titleBarInset, m.windowChromeHeight, m.workAreaWidth, m.workAreaHeight));
    });

    f.addFunction("requestWindowSize", [this](const Json& args, NativeCompletion done) {
        const NativeArguments a(args);
        if (a.size() >= 2)
            applyWindowContentSize(wholeNumber(a.number(0)), wholeNumber(a.number(1)), a.boolean(2, true),
                                   std::max(0, wholeNumber(a.number(3, kDefaultResizeDurationMs))));
        done(true);
    });

    f.addFunction("playPreview", [this](const Json& args, NativeCompletion done) {
        const NativeArguments a(args);
        auto* p = controller.preview();
        done(p != nullptr && p->play(a.string(0), a.string(1, "before")));
    });

    f.addFunction("pausePreview", [this](const Json&, NativeCompletion done) {
        auto* p = controller.preview();
        done(p != nullptr && p->pause());
    });

    f.addFunction("stopPreview", [this](const Json& args, NativeCompletion done) {
        const NativeArguments a(args);
        if (auto* p = controller.preview())
            p->stop(a.has(0) ? a.boolean(0) : true);
        done(true);
    });

    f.addFunction("seekPreview", [this](const Json& args, NativeCompletion done) {
        const NativeArguments a(args);
        auto* p = controller.preview();
        const double position = std::clamp(a.has(1) ? a.number(1) : 0.0, 0.0, 1.0);
        done(p != nullptr && p->seek(a.string(0), position));
    });

    f.addFunction("setPreviewLane", [this](const Json& args, NativeCompletion done) {
        const NativeArguments a(args);
        auto* p = controller.preview();
        done(p != nullptr && p->setLane(a.string(0), a.string(1, "before")));
    });
}

} // namespace quorvale::bridge
