#include "WebAppStateSerializer.h"

#include "BridgeConfig.h"
#include "model/DeliveryPresets.h"
#include "model/Text.h"

#include <cmath>
#include <glib.h>
#include <mutex>

namespace quorvale::bridge
{
namespace
{
Json floatArray(const auto& values)
{
    Json array = Json::array();
    for (float value : values)
        array.push_back(static_cast<double>(value));
    return array;
}

// The keys the full and the target-change documents share, from "busy" to "paramsDirty".
void addControllerState(Json& document, const AppController& controller)
{
    const bool busy = controller.isBusy();
    document["busy"] = busy;
    const std::lock_guard guard(controller.lock);
    document["hasBatch"] = !controller.entries.empty();
    document["statusText"] = controller.statusText;
    document["statusLevel"] = WebAppStateSerializer::statusLevelName(controller.statusLevel);
    document["jobKind"] = WebAppStateSerializer::jobKindName(controller.jobKind);
    document["progressDone"] = controller.progressDone;
    document["progressTotal"] = controller.progressTotal;
    document["cancellable"] = controller.cancellable && busy;
    document["exportReady"] = controller.readyForExport && !controller.paramsDirty;
    document["batchPreviewed"] = controller.batchPreviewed;
    document["paramsDirty"] = controller.paramsDirty;
}

Json exportSummaryToVar(const ExportSummary& summary)
{
    Json lastExport = Json::object();
    lastExport["exported"] = summary.exported;
    lastExport["failed"] = summary.failed;
    lastExport["withinTolerance"] = summary.withinTolerance;
    lastExport["offTarget"] = summary.offTarget;
    lastExport["overCeiling"] = summary.overCeiling;
    lastExport["clipped"] = summary.clipped;
    lastExport["verified"] = summary.verified;
    lastExport["outputDirectory"] = summary.outputDirectory;
    lastExport["reportFiles"] = summary.reportFiles;
    lastExport["reportError"] = summary.reportError;
    lastExport["completedAtMs"] = summary.completedAtMs;
    return lastExport;
}
} // namespace

std::string_view WebAppStateSerializer::statusLevelName(StatusLevel level)
{
    switch (level)
    {
    case StatusLevel::busy:
        return "busy";
    case StatusLevel::warning:
        return "warning";
    case StatusLevel::error:
        return "error";
    case StatusLevel::idle:
        break;
    }
    return "idle";
}

std::string_view WebAppStateSerializer::jobKindName(JobKind kind)
{
    switch (kind)
    {
    case JobKind::import:
        return "import";
    case JobKind::analyze:
        return "analyze";
    case JobKind::preview:
        return "preview";
    case JobKind::exportFiles:
        return "export";
    case JobKind::none:
        break;
    }
    return "none";
}

Json WebAppStateSerializer::buildAppState(const AppController& controller,
                                          const WaveformFilter& waveformFilter)
{
    const AppSettings settings = controller.settings();
    Json document = Json::object();
    addControllerState(document, controller);
    ExportSummary summary;
    {
        const std::lock_guard guard(controller.lock);
        summary = controller.lastExport;
    }
    if (summary.valid)
        document["lastExport"] = exportSummaryToVar(summary);
    document["appVersion"] = applicationVersion();
    document["settings"] = settingsToVar(settings, controller.desktopServices().isDarkModeActive());

    Json entries = Json::array();
    {
        const std::lock_guard guard(controller.lock);
        for (std::size_t i = 0; i < controller.entries.size(); ++i)
        {
            const auto& entry = controller.entries[i];
            const int index = static_cast<int>(i);
            const bool include = !waveformFilter || waveformFilter(index, entry);
            entries.push_back(entryToVar(entry, index, include));
        }
    }
    document["entries"] = std::move(entries);
    return document;
}

Json WebAppStateSerializer::buildAppState(const AppController& controller, bool includeWaveforms)
{
    return buildAppState(controller, [includeWaveforms](int, const FileEntry&) { return includeWaveforms; });
}

Json WebAppStateSerializer::buildTargetChangeState(const AppController& controller)
{
    const AppSettings settings = controller.settings();
    Json document = Json::object();
    addControllerState(document, controller);
    document["appVersion"] = applicationVersion();
    document["settings"] = settingsToVar(settings, controller.desktopServices().isDarkModeActive());
    document["entriesOmitted"] = true;
    document["entries"] = Json::array();
    return document;
}

Json WebAppStateSerializer::buildLightState(const AppController& controller)
{
    Json document = Json::object();
    document["busy"] = controller.isBusy();
    const std::lock_guard guard(controller.lock);
    document["hasBatch"] = !controller.entries.empty();
    document["statusText"] = controller.statusText;
    return document;
}

Json WebAppStateSerializer::entryToVar(const FileEntry& entry, int index, bool includeWaveform)
{
    Json object = Json::object();
    object["id"] = std::to_string(index);
    object["filename"] = entry.file.filename().string();
    object["relativePath"] = entry.relativePath;
    object["measuredLevelDb"] = entry.measuredLevelDb;
    object["measuredAsLufs"] = entry.measuredAsLufs;
    object["measuredLufsApproximate"] = entry.measuredLufsApproximate;
    object["measuredPeakDb"] = entry.measuredPeakDb;
    object["appliedGainDb"] = entry.appliedGainDb;
    object["predictedPeakDb"] = entry.predictedPeakDb;
    object["groupKey"] = entry.groupKey;
    object["groupLevelDb"] = entry.groupLevelDb;
    object["userOffsetDb"] = entry.userOffsetDb;
    object["excluded"] = entry.excluded;
    if (entry.processed.valid)
        object["processed"] = metricsToVar(entry.processed);
    if (entry.exported.valid)
        object["exported"] = metricsToVar(entry.exported);
    if (!entry.outputPath.empty())
        object["outputPath"] = entry.outputPath;
    object["status"] = entryStatusName(entry.status);
    object["statusMessage"] = entry.statusMessage;
    object["isSilentTrack"] = entry.isSilentTrack;
    object["targetLabel"] = entry.targetLabel;
    const auto orNull = [](const std::optional<double>& v)
    {
        return v ? Json(*v) : Json();
    };
    object["loudnessRange"] = orNull(entry.loudnessRange);
    object["maxMomentaryLufs"] = orNull(entry.maxMomentaryLufs);
    object["maxShortTermLufs"] = orNull(entry.maxShortTermLufs);
    object["dualMono"] = entry.dualMono;
    if (includeWaveform && !entry.waveformPeaks.empty())
        object["waveformPeaks64"] = waveformPeaks64(entry.waveformPeaks);
    return object;
}

Json WebAppStateSerializer::settingsToVar(const AppSettings& settings, bool systemDarkMode)
{
    Json object = Json::object();
    object["targetMode"] = targetModeName(settings.targetMode);
    object["targetRmsDbfs"] = static_cast<double>(settings.targetRmsDbfs);
    object["targetLufs"] = static_cast<double>(settings.targetLufs);
    object["detentSlotsRms"] = floatArray(settings.detentSlotsRms);
    object["detentSlotsLufs"] = floatArray(settings.detentSlotsLufs);
    object["customTargetsRms"] = floatArray(settings.customTargetsRms);
    object["customTargetsLufs"] = floatArray(settings.customTargetsLufs);
    object["maxGainUpDb"] = static_cast<double>(settings.maxGainUpDb);
    object["maxGainDownDb"] = static_cast<double>(settings.maxGainDownDb);
    object["silenceThresholdDbfs"] = static_cast<double>(settings.silenceThresholdDbfs);
    object["useTruePeakForWarning"] = settings.useTruePeakForWarning;
    object["enforcePeakCeiling"] = settings.enforcePeakCeiling;
    object["peakCeilingDb"] = static_cast<double>(settings.peakCeilingDb);
    object["processedToleranceDb"] = static_cast<double>(settings.processedToleranceDb);
    object["gainMode"] = gainModeName(settings.gainMode);
    object["exportVerify"] = exportVerifyName(settings.exportVerify);
    object["exportFormat"] = exportFormatName(settings.exportFormat);
    object["exportBitDepth"] = exportBitDepthName(settings.exportBitDepth);
    object["namingMode"] = namingModeName(settings.namingMode);
    object["keepMetadata"] = settings.keepMetadata;
    object["outputDirectory"] = settings.outputDirectory.string();
    object["followSystemTheme"] = settings.followSystemTheme;
    const bool dark = settings.followSystemTheme ? systemDarkMode : settings.uiTheme == UiTheme::dark;
    object["uiTheme"] = uiThemeName(dark ? UiTheme::dark : UiTheme::light);
    object["uiLanguage"] = uiLanguageName(settings.uiLanguage);
    // The delivery preset the settings match, "" for none: the native side judges, the page shows.
    const auto* preset = matchingDeliveryPreset(settings);
    object["deliveryPreset"] = preset != nullptr ? std::string(preset->id) : std::string();
    return object;
}

Json WebAppStateSerializer::metricsToVar(const ProcessedMetrics& metrics)
{
    Json object = Json::object();
    object["levelDb"] = metrics.levelDb;
    object["asLufs"] = metrics.asLufs;
    object["peakDb"] = metrics.peakDb;
    object["deviationDb"] = metrics.deviationDb;
    object["withinTolerance"] = metrics.withinTolerance;
    object["overCeiling"] = metrics.overCeiling;
    object["clipped"] = metrics.clipped;
    object["message"] = metrics.message;
    return object;
}

std::string WebAppStateSerializer::waveformPeaks64(const std::vector<float>& peaks)
{
    std::string bytes;
    bytes.reserve(peaks.size());
    for (float peak : peaks)
    {
        const double scaled = static_cast<double>(peak) * 255.0;
        int value = 0;
        if (scaled >= 255.0)
            value = 255;
        else if (scaled > 0.0) // also turns NaN into 0
            value = text::roundHalfEven(scaled);
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(value)));
    }
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string result(encoded);
    g_free(encoded);
    return result;
}

} // namespace quorvale::bridge
