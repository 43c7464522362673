#pragma once

#include "Json.h"
#include "controller/AppController.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvale::bridge
{

// The documents the page renders: the full state, the target-change state (no entries), the light
// state, and their parts. Keys appear in a fixed order the page relies on. All builders run on the
// message thread; they read the controller under its lock, one value or group at a time, and hold the
// lock while the entries are built.
struct WebAppStateSerializer
{
    // Decides per entry whether its waveform goes into the document.
    using WaveformFilter = std::function<bool(int index, const FileEntry& entry)>;

    // The full document; an empty filter includes every waveform.
    static Json buildAppState(const AppController& controller, const WaveformFilter& waveformFilter);
    static Json buildAppState(const AppController& controller, bool includeWaveforms);
    // The full document as JSON text, the same text toJsonText(buildAppState(…)) gives, written straight
    // from the batch: what a push to the page sends. For 10,000 entries with their waveforms (about
    // 17 MB) this takes a fraction of the time that building the tree and writing it take
    // (bench/StateDocumentBench.cpp).
    static std::string appStateText(const AppController& controller, const WaveformFilter& waveformFilter);
    // The full document's keys up to "paramsDirty", then "appVersion", "settings",
    // "entriesOmitted": true and "entries": [].
    static Json buildTargetChangeState(const AppController& controller);
    // "busy", "hasBatch", "statusText".
    static Json buildLightState(const AppController& controller);

    static Json entryToVar(const FileEntry& entry, int index, bool includeWaveform);
    // `systemDarkMode` decides "uiTheme" while the settings follow the system.
    static Json settingsToVar(const AppSettings& settings, bool systemDarkMode);
    static Json metricsToVar(const ProcessedMetrics& metrics);

    // One byte per peak (peak × 255, rounded half to even, clamped to 0…255) in standard Base64 with
    // padding; 512 peaks give 684 characters.
    static std::string waveformPeaks64(const std::vector<float>& peaks);

    static std::string_view statusLevelName(StatusLevel level); // "busy", "warning", "error", else "idle"
    static std::string_view jobKindName(JobKind kind);          // "import" … "export", else "none"
};

} // namespace quorvale::bridge
