/*
 * Turns the controller's state into the documents pushed to the page: a full document (head keys,
 * then one object per entry), a target-change document without entries, and a light one.
 * documentHead builds the head as a tree. describeEntry describes each entry once and writes it
 * either into a Json tree (TreeMembers) or straight into JSON text (TextMembers). Waveforms go out
 * as Base64 of one byte per peak: quantisePeaks makes the bytes in chunks and a 12-bit pair table
 * encodes them. Controller fields are read under controller.lock, while settings are read once
 * through controller.settings() at the start.
 */
#include "WebAppStateSerializer.h"

#include "BridgeConfig.h"
#include "JsonWriter.h"
#include "audio/TargetClones.h"
#include "model/DeliveryPresets.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

namespace quorvale::bridge
{
namespace
{
// Widens each float to double, keeping input order; an empty range gives an empty array, not null.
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
    // busy is read before the lock is taken. "cancellable" is reported only while busy, and
    // "exportReady" is false whenever paramsDirty is set: readyForExport true with paramsDirty
    // true gives false.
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
    // Copies every field of the summary unchanged; the caller adds it only when the summary is
    // valid.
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

// One byte per peak: peak × 255 rounded to the nearest integer, halves to even, clamped to 0…255 (NaN
// gives 0). Adding and taking away 1.5 × 2^52 rounds as the floating-point unit does by default,
// without a library call per peak; the loop has no branches, so it runs on vectors.
QUORVALE_TARGET_CLONES void quantisePeaks(const float* peaks, std::size_t count, unsigned char* bytes)
{
    constexpr double kRound = 6755399441055744.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        // Worked values: a peak of 0.5 scales to 127.5, which rounds to even, 128; 0.498 scales to
        // 126.99 and gives 127; -0.2 clamps to 0 and 1.3 clamps to 255.
        double scaled = static_cast<double>(peaks[i]) * 255.0;
        scaled = scaled > 0.0 ? scaled : 0.0;
        scaled = scaled < 255.0 ? scaled : 255.0;
        // After the clamp, kRound plus at most 255 stays below 2^53, so the difference is a whole
        // number from 0 to 255 and both casts keep it exactly.
        bytes[i] = static_cast<unsigned char>(static_cast<int>((scaled + kRound) - kRound));
    }
}

// The Base64 characters of every 12 bits, two at a time.
const std::array<std::array<char, 2>, 4096>& base64Pairs()
{
    // Built once on the first call, with the usual C++ guarantee for function-local statics; 4096
    // entries cover every 12-bit value, so one lookup yields two output characters.
    static const auto pairs = []
    {
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::array<std::array<char, 2>, 4096> table{};
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = {alphabet[i >> 6], alphabet[i & 63]};
        return table;
    }();
    return pairs;
}

// Appends the Base64 text (standard alphabet, with padding) of the waveform's bytes.
void appendPeaks64(std::string& out, const std::vector<float>& peaks)
{
    const auto& pairs = base64Pairs();
    const std::size_t n = peaks.size();
    const std::size_t start = out.size();
    // The whole output is sized up front: each started group of three bytes gives four characters,
    // so 4 peaks take 8 characters and no peaks leave out unchanged.
    out.resize(start + (n + 2) / 3 * 4);
    char* p = out.data() + start;
    // 510 is a multiple of three, so only the last chunk can end in a partial group and padding
    // can only appear at the very end of the text.
    for (std::size_t from = 0; from < n; from += 510)
    {
        // Up to 170 groups of three bytes at a time; the bytes past the end read as 0.
        unsigned char bytes[512];
        const std::size_t count = std::min<std::size_t>(510, n - from);
        quantisePeaks(peaks.data() + from, count, bytes);
        // Zeroing the two bytes after the chunk lets the tail read bytes[i + 1] without a branch;
        // the 512-byte buffer leaves room for both when count is 510.
        bytes[count] = bytes[count + 1] = 0;
        std::size_t i = 0;
        for (; i + 3 <= count; i += 3, p += 4)
        {
            // Three bytes make 24 bits; the top 12 and the bottom 12 each index the pair table
            // once.
            const unsigned group = static_cast<unsigned>(bytes[i]) << 16 |
                                   static_cast<unsigned>(bytes[i + 1]) << 8 | bytes[i + 2];
            std::memcpy(p, pairs[group >> 12].data(), 2);
            std::memcpy(p + 2, pairs[group & 4095].data(), 2);
        }
        // Tail trace: peaks 1.0 and 0.0 give bytes 255 and 0, so group is 0xFF0000. The first pair
        // comes from index 4080. The third character is the first of pair 0, because a second byte
        // exists, and the fourth is '='. With a single byte left, both last characters are '='.
        if (i < count)
        {
            const unsigned group = static_cast<unsigned>(bytes[i]) << 16 | static_cast<unsigned>(bytes[i + 1])
                                                                               << 8;
            std::memcpy(p, pairs[group >> 12].data(), 2);
            p[2] = i + 1 < count ? pairs[group & 4095][0] : '=';
            p[3] = '=';
            p += 4;
        }
    }
}

// The file name part of a path (what std::filesystem::path::filename() gives on this system: what
// follows the last "/"), without making a path of it.
std::string_view fileNameOf(const std::filesystem::path& file)
{
    // For "/music/take 1.wav" this gives "take 1.wav"; a path with no "/" comes back whole, and
    // one ending in "/" gives an empty name. The view points into file, so it is valid only while
    // that path lives.
    const std::string_view whole = file.native();
    const auto slash = whole.rfind('/');
    return slash == std::string_view::npos ? whole : whole.substr(slash + 1);
}

// Where the members of an entry object go: a tree (entryToVar) or JSON text (appStateText). The
// entry is described once, below; both take the same members in the same order, so the document
// reads the same whichever way it was made.
struct TreeMembers
{
    Json object = Json::object();

    void text(std::string_view key, std::string_view value) { object[std::string(key)] = value; }
    // The id goes out as a string of decimal digits, not a number, in both forms: index 7 becomes
    // the string "7".
    void decimal(std::string_view key, int value) { object[std::string(key)] = std::to_string(value); }
    void number(std::string_view key, double value) { object[std::string(key)] = value; }
    void flag(std::string_view key, bool value) { object[std::string(key)] = value; }
    void numberOrNull(std::string_view key, const std::optional<double>& value)
    {
        object[std::string(key)] = value ? Json(*value) : Json();
    }
    void waveform(std::string_view key, const std::vector<float>& peaks)
    {
        // Goes through waveformPeaks64, so the tree holds the same Base64 text that TextMembers
        // appends directly.
        object[std::string(key)] = WebAppStateSerializer::waveformPeaks64(peaks);
    }
    template <typename Describe> void nested(std::string_view key, Describe describe)
    {
        // The inner object is built in its own TreeMembers and moved in, so nested keys never mix
        // with the outer object's keys.
        TreeMembers inner;
        describe(inner);
        object[std::string(key)] = std::move(inner.object);
    }
};

struct TextMembers
{
    // Writes to out as each member is called, so the caller must open the enclosing object before
    // describeEntry and close it after.
    JsonWriter& out;

    void text(std::string_view key, std::string_view value)
    {
        out.key(key);
        out.string(value);
    }
    void decimal(std::string_view key, int value)
    {
        out.key(key);
        out.beginPlainString();
        // 16 characters hold any int, whose longest form is 11 characters including the sign.
        std::array<char, 16> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        out.text().append(digits.data(), static_cast<std::size_t>(end - digits.data()));
        out.endPlainString();
    }
    void number(std::string_view key, double value)
    {
        out.key(key);
        out.number(value);
    }
    void flag(std::string_view key, bool value)
    {
        out.key(key);
        out.boolean(value);
    }
    void numberOrNull(std::string_view key, const std::optional<double>& value)
    {
        out.key(key);
        if (value)
            out.number(*value);
        else
            out.null();
    }
    void waveform(std::string_view key, const std::vector<float>& peaks)
    {
        out.key(key);
        out.beginPlainString();
        // The Base64 text is appended to the writer's buffer in place, with no temporary string
        // per waveform.
        appendPeaks64(out.text(), peaks);
        out.endPlainString();
    }
    template <typename Describe> void nested(std::string_view key, Describe describe)
    {
        out.key(key);
        out.beginObject();
        describe(*this);
        out.endObject();
    }
};

template <typename Members> void describeMetrics(Members& out, const ProcessedMetrics& metrics)
{
    out.number("levelDb", metrics.levelDb);
    out.flag("asLufs", metrics.asLufs);
    out.number("peakDb", metrics.peakDb);
    out.number("deviationDb", metrics.deviationDb);
    out.flag("withinTolerance", metrics.withinTolerance);
    out.flag("overCeiling", metrics.overCeiling);
    out.flag("clipped", metrics.clipped);
    out.text("message", metrics.message);
}

template <typename Members>
void describeEntry(Members& out, const FileEntry& entry, int index, bool includeWaveform)
{
    // Some members depend on the entry: "processed" and "exported" appear only when valid,
    // "outputPath" only when non-empty, and "waveformPeaks64" only when asked for and the entry
    // has peaks.
    out.decimal("id", index);
    out.text("filename", fileNameOf(entry.file));
    out.text("relativePath", entry.relativePath);
    out.number("measuredLevelDb", entry.measuredLevelDb);
    out.flag("measuredAsLufs", entry.measuredAsLufs);
    out.flag("measuredLufsApproximate", entry.measuredLufsApproximate);
    out.number("measuredPeakDb", entry.measuredPeakDb);
    out.number("appliedGainDb", entry.appliedGainDb);
    out.number("predictedPeakDb", entry.predictedPeakDb);
    out.text("groupKey", entry.groupKey);
    out.number("groupLevelDb", entry.groupLevelDb);
    out.number("userOffsetDb", entry.userOffsetDb);
    out.flag("excluded", entry.excluded);
    if (entry.processed.valid)
        out.nested("processed", [&](Members& inner) { describeMetrics(inner, entry.processed); });
    if (entry.exported.valid)
        out.nested("exported", [&](Members& inner) { describeMetrics(inner, entry.exported); });
    if (!entry.outputPath.empty())
        out.text("outputPath", entry.outputPath);
    out.text("status", entryStatusName(entry.status));
    out.text("statusMessage", entry.statusMessage);
    out.flag("isSilentTrack", entry.isSilentTrack);
    out.text("targetLabel", entry.targetLabel);
    // A measure that is absent comes out as null rather than as a number.
    out.numberOrNull("loudnessRange", entry.loudnessRange);
    out.numberOrNull("maxMomentaryLufs", entry.maxMomentaryLufs);
    out.numberOrNull("maxShortTermLufs", entry.maxShortTermLufs);
    out.flag("dualMono", entry.dualMono);
    if (includeWaveform && !entry.waveformPeaks.empty())
        out.waveform("waveformPeaks64", entry.waveformPeaks);
}

// Every key of the full document but "entries", which comes last.
Json documentHead(const AppController& controller)
{
    // The export summary is copied under the lock, and the copy is turned into Json after the lock
    // is released.
    const AppSettings settings = controller.settings();
    Json document = Json::object();
    addControllerState(document, controller);
    ExportSummary summary;
    {
        const std::lock_guard guard(controller.lock);
        summary = controller.lastExport;
    }
    // "lastExport" is left out entirely when the stored summary is not valid.
    if (summary.valid)
        document["lastExport"] = exportSummaryToVar(summary);
    document["appVersion"] = applicationVersion();
    document["settings"] =
        WebAppStateSerializer::settingsToVar(settings, controller.desktopServices().isDarkModeActive());
    return document;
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
    // Any value not named in the switch reads as "idle".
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
        // The only name that differs from its enumerator; a value not named here reads as "none".
        return "export";
    case JobKind::none:
        break;
    }
    return "none";
}

Json WebAppStateSerializer::buildAppState(const AppController& controller,
                                          const WaveformFilter& waveformFilter)
{
    // The filter is called exactly once per entry, in index order, while the lock is held, so a
    // filter that records what it let through sees each entry once. An empty filter includes every
    // waveform that exists.
    Json document = documentHead(controller);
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

std::string WebAppStateSerializer::appStateText(const AppController& controller,
                                                const WaveformFilter& waveformFilter)
{
    // The head is built as a tree and copied key by key. The entries, the bulk of the text, are
    // written directly after it, so "entries" is the last key in the text.
    const Json head = documentHead(controller);
    std::string text;
    JsonWriter out(text);
    out.beginObject();
    for (const auto& [key, value] : head.get_ref<const Json::object_t&>())
    {
        out.key(key);
        out.value(value);
    }
    out.key("entries");
    out.beginArray();
    {
        const std::lock_guard guard(controller.lock);
        // About 1.8 kB per entry with its waveform, 1.1 kB without: one allocation for most documents.
        text.reserve(text.size() + controller.entries.size() * 1900 + 64);
        TextMembers members{out};
        for (std::size_t i = 0; i < controller.entries.size(); ++i)
        {
            const auto& entry = controller.entries[i];
            const int index = static_cast<int>(i);
            const bool include = !waveformFilter || waveformFilter(index, entry);
            out.beginObject();
            describeEntry(members, entry, index, include);
            out.endObject();
        }
    }
    out.endArray();
    out.endObject();
    return text;
}

Json WebAppStateSerializer::buildAppState(const AppController& controller, bool includeWaveforms)
{
    // The same answer for every entry: true sends every available waveform, false sends none.
    return buildAppState(controller, [includeWaveforms](int, const FileEntry&) { return includeWaveforms; });
}

Json WebAppStateSerializer::buildTargetChangeState(const AppController& controller)
{
    // Carries the same controller keys, version and settings as the full document, but no
    // "lastExport". "entriesOmitted" marks the empty "entries" array as left out, not as an empty
    // batch.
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
    // Only "busy", "hasBatch" and "statusText"; busy is read before the lock, as in
    // addControllerState.
    Json document = Json::object();
    document["busy"] = controller.isBusy();
    const std::lock_guard guard(controller.lock);
    document["hasBatch"] = !controller.entries.empty();
    document["statusText"] = controller.statusText;
    return document;
}

Json WebAppStateSerializer::entryToVar(const FileEntry& entry, int index, bool includeWaveform)
{
    // Same members in the same order as the text form, so both forms read the same.
    TreeMembers members;
    describeEntry(members, entry, index, includeWaveform);
    return std::move(members.object);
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
    // The effective theme, not the stored one. When following the system with systemDarkMode true,
    // the value is "dark" whatever uiTheme holds. When not following, the stored uiTheme decides,
    // and any value other than dark reads as light.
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
    TreeMembers members;
    // Uses the same describer as the nested "processed" and "exported" objects of an entry.
    describeMetrics(members, metrics);
    return std::move(members.object);
}

std::string WebAppStateSerializer::waveformPeaks64(const std::vector<float>& peaks)
{
    std::string text;
    // An empty peak list gives an empty string, with no padding.
    appendPeaks64(text, peaks);
    return text;
}

} // namespace quorvale::bridge
