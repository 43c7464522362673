/*
 * Tests that turn the controller's state into the JSON the page reads. They cover the full,
 * target-change and light state documents, single entry objects, the settings object, the waveform
 * byte encoding, the initialisation data and the smaller event payloads. Most checks compare
 * keysOf lists, so the order in which keys are written is part of the contract as well as the
 * values. Each test gets its controller from TestController: c-> reaches the fields, which are
 * written under c->lock, *c is what the serializer reads, and c.desktop.dark stands for the system
 * theme.
 */
#include "bridge/WebAppStateSerializer.h"

#include "BridgeTestSupport.h"
#include "bridge/EventPayloads.h"
#include "bridge/InitialisationData.h"
#include "model/Language.h"

#include <cmath>
#include <glib.h>
#include <gtest/gtest.h>

using namespace quorvale;
using namespace quorvale::bridge;
using namespace quorvale::testing;

namespace
{
// The eleven keys every full or target-change state document starts with, in this order; tests
// append the keys that follow. The light document keeps only the first three.
const std::vector<std::string> kStateKeys = {"busy",        "hasBatch",       "statusText",    "statusLevel",
                                             "jobKind",     "progressDone",   "progressTotal", "cancellable",
                                             "exportReady", "batchPreviewed", "paramsDirty"};

// An analysed entry whose levels are exact binary fractions, so plain equality on the doubles
// holds. Its peaks include 1.2, above full scale, which the encoder has to clamp.
FileEntry sampleEntry()
{
    // Loudness-only fields are left unset here, so they serialise as null until a test fills them.
    FileEntry entry;
    entry.file = "/music/session/Kick In.wav";
    entry.relativePath = "session/Kick In.wav";
    entry.groupKey = "session";
    entry.groupLevelDb = -19.5;
    entry.measuredLevelDb = -21.25;
    entry.measuredPeakDb = -3.5;
    entry.appliedGainDb = 3.25;
    entry.predictedPeakDb = -0.25;
    entry.status = EntryStatus::analyzed;
    entry.targetLabel = "-18.0 RMS";
    entry.waveformPeaks = {0.0f, 0.5f, 1.2f, 0.25f};
    return entry;
}
} // namespace

// With no entries, the document ends with appVersion, settings and entries. The optional
// lastExport and entriesOmitted keys are absent rather than null.
TEST(WebAppStateSerializer, FullDocumentKeysInOrderForAnEmptyBatch)
{
    TestController c;
    const auto document = WebAppStateSerializer::buildAppState(*c, true);
    auto expected = kStateKeys;
    expected.insert(expected.end(), {"appVersion", "settings", "entries"});
    EXPECT_EQ(keysOf(document), expected);
    EXPECT_FALSE(document["hasBatch"]);
    EXPECT_EQ(document["entries"], Json::array());
    EXPECT_FALSE(document.contains("entriesOmitted"));
    EXPECT_FALSE(document.contains("lastExport"));
    EXPECT_EQ(document["appVersion"], "0.8.3");
    EXPECT_EQ(document["jobKind"], "none");
    EXPECT_EQ(document["statusLevel"], "idle");
}

TEST(WebAppStateSerializer, ControllerValuesAndLastExport)
{
    TestController c;
    {
        // The braces end the guard before buildAppState runs, so the serializer reads the fields
        // with the lock released again.
        std::lock_guard guard(c->lock);
        c->entries = {sampleEntry()};
        c->statusText = "Ready";
        c->statusLevel = StatusLevel::warning;
        c->jobKind = JobKind::exportFiles;
        c->progressDone = 2;
        c->progressTotal = 5;
        // cancellable goes out true only while a job is running. Here the controller is not busy,
        // so the document says false.
        c->cancellable = true; // but not busy: not cancellable
        c->readyForExport = true;
        c->paramsDirty = true;
        c->batchPreviewed = true;
        c->lastExport.valid = true;
        c->lastExport.exported = 3;
        c->lastExport.failed = 1;
        c->lastExport.verified = 3;
        c->lastExport.outputDirectory = "/out";
        c->lastExport.reportFiles = {"/out/report.csv"};
        // The value is beyond 32 bits, which is why it is read back as int64 below.
        c->lastExport.completedAtMs = 1700000000123;
    }
    const auto document = WebAppStateSerializer::buildAppState(*c, true);
    EXPECT_TRUE(document["hasBatch"]);
    EXPECT_EQ(document["statusText"], "Ready");
    EXPECT_EQ(document["statusLevel"], "warning");
    EXPECT_EQ(document["jobKind"], "export");
    EXPECT_EQ(document["progressDone"], 2);
    EXPECT_EQ(document["progressTotal"], 5);
    EXPECT_FALSE(document["cancellable"]);
    // exportReady is readyForExport with paramsDirty false: true and true gives false here.
    EXPECT_FALSE(document["exportReady"]); // ready, but the parameters changed since
    EXPECT_TRUE(document["paramsDirty"]);
    EXPECT_TRUE(document["batchPreviewed"]);

    auto expected = kStateKeys;
    // A valid lastExport is written between the state keys and appVersion.
    expected.insert(expected.end(), {"lastExport", "appVersion", "settings", "entries"});
    EXPECT_EQ(keysOf(document), expected);
    const auto& lastExport = document["lastExport"];
    EXPECT_EQ(keysOf(lastExport),
              (std::vector<std::string>{"exported", "failed", "withinTolerance", "offTarget", "overCeiling",
                                        "clipped", "verified", "outputDirectory", "reportFiles",
                                        "reportError", "completedAtMs"}));
    EXPECT_EQ(lastExport["exported"], 3);
    EXPECT_EQ(lastExport["reportFiles"], Json::array({"/out/report.csv"}));
    EXPECT_EQ(lastExport["completedAtMs"].get<std::int64_t>(), 1700000000123);
}

TEST(WebAppStateSerializer, StatusLevelAndJobKindNames)
{
    EXPECT_EQ(WebAppStateSerializer::statusLevelName(StatusLevel::busy), "busy");
    EXPECT_EQ(WebAppStateSerializer::statusLevelName(StatusLevel::error), "error");
    // Values outside the enums fall back to the quiet names: level 17 gives "idle", job kind -1
    // gives "none".
    EXPECT_EQ(WebAppStateSerializer::statusLevelName(static_cast<StatusLevel>(17)), "idle");
    EXPECT_EQ(WebAppStateSerializer::jobKindName(JobKind::import), "import");
    EXPECT_EQ(WebAppStateSerializer::jobKindName(JobKind::analyze), "analyze");
    EXPECT_EQ(WebAppStateSerializer::jobKindName(JobKind::preview), "preview");
    EXPECT_EQ(WebAppStateSerializer::jobKindName(static_cast<JobKind>(-1)), "none");
}

TEST(WebAppStateSerializer, EntryObjectKeysAndOptionalParts)
{
    auto entry = sampleEntry();
    // The id is the index passed in, written as a string: 7 gives "7". filename is the last part
    // of entry.file.
    const auto plain = WebAppStateSerializer::entryToVar(entry, 7, true);
    EXPECT_EQ(keysOf(plain), (std::vector<std::string>{"id",
                                                       "filename",
                                                       "relativePath",
                                                       "measuredLevelDb",
                                                       "measuredAsLufs",
                                                       "measuredLufsApproximate",
                                                       "measuredPeakDb",
                                                       "appliedGainDb",
                                                       "predictedPeakDb",
                                                       "groupKey",
                                                       "groupLevelDb",
                                                       "userOffsetDb",
                                                       "excluded",
                                                       "status",
                                                       "statusMessage",
                                                       "isSilentTrack",
                                                       "targetLabel",
                                                       "loudnessRange",
                                                       "maxMomentaryLufs",
                                                       "maxShortTermLufs",
                                                       "dualMono",
                                                       "waveformPeaks64"}));
    EXPECT_EQ(plain["id"], "7");
    EXPECT_EQ(plain["filename"], "Kick In.wav");
    EXPECT_EQ(plain["measuredLevelDb"], -21.25);
    EXPECT_EQ(plain["status"], "analyzed");
    // Not measured in loudness mode: null, not a number that could pass for a measurement.
    EXPECT_TRUE(plain["loudnessRange"].is_null());
    EXPECT_TRUE(plain["maxMomentaryLufs"].is_null());
    EXPECT_TRUE(plain["maxShortTermLufs"].is_null());
    EXPECT_EQ(plain["dualMono"], false);
    entry.loudnessRange = 7.25;
    entry.maxMomentaryLufs = -9.5;
    entry.maxShortTermLufs = 0.0;
    entry.dualMono = true;
    const auto measured = WebAppStateSerializer::entryToVar(entry, 7, true);
    EXPECT_EQ(measured["loudnessRange"], 7.25);
    EXPECT_EQ(measured["maxMomentaryLufs"], -9.5);
    EXPECT_EQ(measured["maxShortTermLufs"], 0.0);
    EXPECT_EQ(measured["dualMono"], true);

    // processed, exported and outputPath are left out of the plain object above. They appear once
    // processed or exported is valid, or outputPath is set.
    entry.processed.valid = true;
    entry.processed.levelDb = -18.0;
    entry.processed.message = "ok";
    entry.exported.valid = true;
    entry.outputPath = "/out/Kick In.wav";
    // With false as the third argument, no waveformPeaks64 key is written, even though the entry
    // has peaks.
    const auto full = WebAppStateSerializer::entryToVar(entry, 0, false);
    EXPECT_FALSE(full.contains("waveformPeaks64"));
    EXPECT_EQ(keysOf(full["processed"]),
              (std::vector<std::string>{"levelDb", "asLufs", "peakDb", "deviationDb", "withinTolerance",
                                        "overCeiling", "clipped", "message"}));
    EXPECT_EQ(full["processed"]["message"], "ok");
    const auto keys = keysOf(full);
    // The position of a key in the written order, used to check that the optional parts sit
    // between excluded and status.
    const auto at = [&](const char* key)
    {
        return std::find(keys.begin(), keys.end(), key) - keys.begin();
    };
    EXPECT_LT(at("excluded"), at("processed"));
    EXPECT_LT(at("processed"), at("exported"));
    EXPECT_LT(at("exported"), at("outputPath"));
    EXPECT_LT(at("outputPath"), at("status"));
}

TEST(WebAppStateSerializer, StatusNamesWithOutOfRangeValuesPending)
{
    // Each valid EntryStatus value maps to its name. The out-of-range values 7 and -1 both come
    // out "pending".
    const std::pair<int, const char*> table[] = {{0, "pending"}, {1, "analyzed"},   {2, "warning"},
                                                 {3, "skipped"}, {4, "processing"}, {5, "done"},
                                                 {6, "failed"},  {7, "pending"},    {-1, "pending"}};
    for (const auto& [value, name] : table)
    {
        FileEntry entry;
        entry.status = static_cast<EntryStatus>(value);
        EXPECT_EQ(WebAppStateSerializer::entryToVar(entry, 0, false)["status"], name) << value;
    }
}

TEST(WebAppStateSerializer, WaveformBytesAndBase64)
{
    EXPECT_EQ(WebAppStateSerializer::waveformPeaks64({0.5f, 1.2f}), "gP8="); // bytes 128, 255
    // 0 → 0, 1 → 255, negatives and NaN → 0, 0.25 → 63.75 → 64.
    EXPECT_EQ(WebAppStateSerializer::waveformPeaks64({0.0f, 1.0f, -0.3f, NAN, 0.25f}), "AP8AAEA=");
    const std::vector<float> full(512, 0.25f);
    // 512 bytes make 171 base64 groups of 4 characters, 684 with padding.
    EXPECT_EQ(WebAppStateSerializer::waveformPeaks64(full).size(), 684u);
    // No peaks give an empty string rather than padding alone.
    EXPECT_EQ(WebAppStateSerializer::waveformPeaks64({}), "");
}

TEST(WebAppStateSerializer, WaveformFilterAndEmptyPeaks)
{
    TestController c;
    auto withoutPeaks = sampleEntry();
    withoutPeaks.waveformPeaks.clear();
    {
        std::lock_guard guard(c->lock);
        c->entries = {sampleEntry(), sampleEntry(), withoutPeaks};
    }
    std::vector<int> asked;
    // The filter is called once per entry, in index order, and decides whether that entry's
    // waveform is written.
    const auto document = WebAppStateSerializer::buildAppState(*c,
                                                               [&](int index, const FileEntry&)
                                                               {
                                                                   asked.push_back(index);
                                                                   // Entry 2 is allowed by the filter but has no peaks,
                                                                   // so it still gets no waveformPeaks64 key. Its id
                                                                   // stays "2", the index and not a count of the
                                                                   // entries shown.
                                                                   return index != 1;
                                                               });
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(document["entries"][0].contains("waveformPeaks64"));
    EXPECT_FALSE(document["entries"][1].contains("waveformPeaks64"));
    EXPECT_FALSE(document["entries"][2].contains("waveformPeaks64"));
    EXPECT_EQ(document["entries"][2]["id"], "2");

    // An empty filter means no filtering: every entry gets its waveform. Passing false means none
    // does.
    const auto everything = WebAppStateSerializer::buildAppState(*c, WebAppStateSerializer::WaveformFilter{});
    EXPECT_TRUE(everything["entries"][1].contains("waveformPeaks64"));
    const auto none = WebAppStateSerializer::buildAppState(*c, false);
    EXPECT_FALSE(none["entries"][0].contains("waveformPeaks64"));
}

TEST(WebAppStateSerializer, TargetChangeAndLightDocuments)
{
    TestController c;
    {
        std::lock_guard guard(c->lock);
        c->entries = {sampleEntry()};
        c->statusText = "x";
        c->lastExport.valid = true;
    }
    // A target change sends settings with entriesOmitted true and an empty entries array. hasBatch
    // still reflects the controller, and lastExport is left out even though it is valid.
    const auto target = WebAppStateSerializer::buildTargetChangeState(*c);
    auto expected = kStateKeys;
    expected.insert(expected.end(), {"appVersion", "settings", "entriesOmitted", "entries"});
    EXPECT_EQ(keysOf(target), expected);
    EXPECT_TRUE(target["entriesOmitted"]);
    EXPECT_EQ(target["entries"], Json::array());
    EXPECT_TRUE(target["hasBatch"]);

    // The light document is the one getAppState(true) returns to the page as text.
    const auto light = WebAppStateSerializer::buildLightState(*c);
    EXPECT_EQ(keysOf(light), (std::vector<std::string>{"busy", "hasBatch", "statusText"}));
    EXPECT_EQ(light["statusText"], "x");
}

TEST(WebAppStateSerializer, SettingsObject)
{
    AppSettings settings;
    settings.targetMode = TargetLevelMode::lufs;
    settings.targetLufs = -14.3f;
    settings.customTargetsRms = {-17.5f};
    settings.gainMode = GainMode::group;
    settings.exportVerify = ExportVerifyMode::verify;
    settings.exportFormat = ExportFormat::aiff;
    settings.exportBitDepth = ExportBitDepth::bits24;
    settings.namingMode = NamingMode::suffix;
    settings.keepMetadata = false;
    settings.outputDirectory = "/out dir";
    settings.followSystemTheme = false;
    settings.uiTheme = UiTheme::dark;
    settings.uiLanguage = UiLanguage::english;
    // followSystemTheme is off here, so the stored dark theme comes through as is.
    const auto object = WebAppStateSerializer::settingsToVar(settings, false);
    EXPECT_EQ(keysOf(object), (std::vector<std::string>{"targetMode",
                                                        "targetRmsDbfs",
                                                        "targetLufs",
                                                        "detentSlotsRms",
                                                        "detentSlotsLufs",
                                                        "customTargetsRms",
                                                        "customTargetsLufs",
                                                        "maxGainUpDb",
                                                        "maxGainDownDb",
                                                        "silenceThresholdDbfs",
                                                        "useTruePeakForWarning",
                                                        "enforcePeakCeiling",
                                                        "peakCeilingDb",
                                                        "processedToleranceDb",
                                                        "gainMode",
                                                        "exportVerify",
                                                        "exportFormat",
                                                        "exportBitDepth",
                                                        "namingMode",
                                                        "keepMetadata",
                                                        "outputDirectory",
                                                        "followSystemTheme",
                                                        "uiTheme",
                                                        "uiLanguage",
                                                        "deliveryPreset"}));
    EXPECT_EQ(object["targetMode"], "lufs");
    // Single-precision values are widened, not rounded.
    EXPECT_EQ(object["targetLufs"].get<double>(), static_cast<double>(-14.3f));
    // These detent slots come from AppSettings' defaults; no test line sets them.
    EXPECT_EQ(object["detentSlotsRms"], Json::array({-23.0, -20.0, -18.0}));
    EXPECT_EQ(object["customTargetsRms"], Json::array({-17.5}));
    EXPECT_EQ(object["customTargetsLufs"], Json::array());
    EXPECT_EQ(object["gainMode"], "group");
    EXPECT_EQ(object["exportVerify"], "verify");
    EXPECT_EQ(object["exportFormat"], "aiff");
    EXPECT_EQ(object["exportBitDepth"], "24");
    EXPECT_EQ(object["namingMode"], "suffix");
    EXPECT_EQ(object["keepMetadata"], false);
    EXPECT_EQ(object["outputDirectory"], "/out dir");
    EXPECT_EQ(object["uiTheme"], "dark");
    EXPECT_EQ(object["uiLanguage"], "en");
    // deliveryPreset names a preset only when the target equals a preset's level, and is empty
    // otherwise.
    EXPECT_EQ(object["deliveryPreset"], "") << "-14.3 LUFS is no preset's level";

    settings.exportVerify = ExportVerifyMode::csv;
    // Format 9 is outside the enum and falls back to "wav". A source bit depth is written as
    // "source" rather than a number.
    settings.exportFormat = static_cast<ExportFormat>(9);
    settings.exportBitDepth = ExportBitDepth::source;
    const auto other = WebAppStateSerializer::settingsToVar(settings, false);
    EXPECT_EQ(other["exportVerify"], "csv");
    EXPECT_EQ(other["exportFormat"], "wav");
    EXPECT_EQ(other["exportBitDepth"], "source");
}

TEST(WebAppStateSerializer, FollowingTheSystemInDarkModeIsDarkWhateverIsStored)
{
    TestController c;
    c.desktop.dark = true;
    {
        std::lock_guard guard(c->lock);
        c->currentSettings.followSystemTheme = true;
        c->currentSettings.uiTheme = UiTheme::light;
    }
    // While the theme follows the system, uiTheme reflects the desktop's dark flag and ignores the
    // stored light theme. Flipping the flag flips the output.
    EXPECT_EQ(WebAppStateSerializer::buildAppState(*c, true)["settings"]["uiTheme"], "dark");
    c.desktop.dark = false;
    EXPECT_EQ(WebAppStateSerializer::buildAppState(*c, true)["settings"]["uiTheme"], "light");
}

TEST(WebAppStateSerializer, BrokenUtf8InFileNamesStillSerialises)
{
    auto entry = sampleEntry();
    // The two bytes are not valid UTF-8. The serialised text must still come out, with them
    // replaced by the Unicode replacement character's encoding.
    entry.file = std::string("/music/bad\xff\xfe.wav");
    const auto text = toJsonText(WebAppStateSerializer::entryToVar(entry, 0, false));
    EXPECT_NE(text.find("bad\xEF\xBF\xBD"), std::string::npos);
}

TEST(InitialisationData, KeysThemeLanguageAndBackground)
{
    TestController c;
    c.desktop.dark = true;
    {
        std::lock_guard guard(c->lock);
        c->currentSettings.followSystemTheme = true;
    }
    setCurrentLanguage(UiLanguage::english);
    // Only the low 24 bits become the colour: 0xff141820 gives "#141820".
    const auto data = buildInitialisationData(*c, 0xff141820u);
    EXPECT_EQ(keysOf(data),
              (std::vector<std::string>{"isNative", "pageBackgroundHex", "uiTheme", "followSystemTheme",
                                        "uiLanguage", "devBuildId", "appVersion"}));
    EXPECT_EQ(data["isNative"], true);
    EXPECT_EQ(data["pageBackgroundHex"], "#141820");
    EXPECT_EQ(data["uiTheme"], "dark");
    EXPECT_EQ(data["followSystemTheme"], true);
    EXPECT_EQ(data["uiLanguage"], "en");
    EXPECT_EQ(data["devBuildId"], "");
    EXPECT_EQ(data["appVersion"], "0.8.3");

    // The top byte is dropped and the rest is written as six lowercase hex digits, zero-padded:
    // 0x00000001 gives "#000001".
    EXPECT_EQ(pageBackgroundHex(0x80E0E5ECu), "#e0e5ec");
    EXPECT_EQ(pageBackgroundHex(0x00000001u), "#000001");
}

TEST(EventPayloads, ShapesOfTheSmallerEvents)
{
    TestController c;
    {
        std::lock_guard guard(c->lock);
        c->entries = {sampleEntry()};
        c->jobKind = JobKind::analyze;
        c->progressDone = 1;
        c->progressTotal = 4;
        c->statusText = "Analysing";
        c->statusLevel = StatusLevel::busy;
    }
    // The whole dump is compared, so key order and value types are both fixed.
    EXPECT_EQ(EventPayloads::busyChanged(*c, true).dump(),
              R"({"busy":true,"hasBatch":true,"jobKind":"analyze"})");
    EXPECT_EQ(keysOf(EventPayloads::jobProgress(*c)),
              (std::vector<std::string>{"busy", "cancellable", "progressDone", "progressTotal", "statusText",
                                        "statusLevel"}));
    PreviewTransportSnapshot snapshot;
    snapshot.entryId = "3";
    snapshot.lane = "after";
    snapshot.playing = true;
    snapshot.position = 0.25f;
    snapshot.lengthSeconds = 192.5;
    EXPECT_EQ(EventPayloads::previewTransport(snapshot).dump(),
              R"({"id":"3","lane":"after","playing":true,"position":0.25,"lengthSeconds":192.5})");
    const auto analyzed = EventPayloads::entryAnalyzed(2, sampleEntry());
    EXPECT_EQ(analyzed["index"], 2);
    EXPECT_TRUE(analyzed["entry"].contains("waveformPeaks64"));

    update::UpdateInfo info{"2.0.0", "notes", "https://quorvale.example/qv/"};
    EXPECT_EQ(
        EventPayloads::updatePrompt("available", "0.8.3", &info).dump(),
        R"({"kind":"available","currentVersion":"0.8.3","latestVersion":"2.0.0","releaseNotes":"notes","downloadUrl":"https://quorvale.example/qv/"})");
    // Without update info, only kind and currentVersion are written; the other three keys are
    // dropped rather than written empty.
    EXPECT_EQ(EventPayloads::updatePrompt("failed", "0.8.3", nullptr).dump(),
              R"({"kind":"failed","currentVersion":"0.8.3"})");
}

// Compares the text appStateText writes directly with the text written from the built tree, over
// entries meant to strain both paths.
TEST(WebAppStateSerializer, TheDocumentWrittenAsTextIsTheTreeWritten)
{
    TestController c;
    std::vector<FileEntry> batch;
    for (int i = 0; i < 40; ++i)
    {
        auto e = sampleEntry();
        // Indices 3, 10, 17, 24, 31 and 38 carry bytes that are not UTF-8 in the file name; every
        // name has non-ASCII text.
        e.file = "/music/鼓组/take " + std::to_string(i) + (i % 7 == 3 ? " \xC3\x28 broken.wav" : ".wav");
        // The quotes and newline force escapes in the written string.
        e.relativePath = "鼓组/take \"" + std::to_string(i) + "\"\n.wav";
        // i % 8 covers all seven statuses plus the out-of-range 7.
        e.status = static_cast<EntryStatus>(i % 8);
        e.statusMessage = i % 2 == 0 ? "达标，峰值 -1.5 dBTP" : "";
        e.measuredLevelDb = -23.0 + i / 7.0;
        // Negative zero and one third check that the number formatting of both paths agrees.
        e.userOffsetDb = i % 3 == 0 ? -0.0 : 1.0 / 3.0;
        for (auto* m : {&e.processed, &e.exported})
            if (i % 3 != 1)
            {
                m->valid = true;
                m->levelDb = -18.04 + i;
                m->clipped = i % 5 == 0;
                m->message = "off by " + std::to_string(i);
            }
        if (i % 4 == 0)
            e.outputPath = "/out/" + e.relativePath;
        if (i % 2 == 1)
        {
            e.loudnessRange = 7.25 + i;
            e.maxMomentaryLufs = -9.5;
        }
        e.dualMono = i % 6 == 0;
        e.waveformPeaks.clear();
        // Lengths cycle through 0, 97, 194, 291 and 388 peaks. k % 260 over 255 exceeds 1.0 for k
        // from 256 to 259, and the i % 3 term pushes some values below zero.
        for (int k = 0; k < (i % 5) * 97; ++k)
            e.waveformPeaks.push_back(static_cast<float>(k % 260) / 255.0f -
                                      0.01f * static_cast<float>(i % 3));
        // One NaN peak in entry 11.
        if (i == 11)
            e.waveformPeaks.push_back(std::nanf(""));
        batch.push_back(e);
    }
    {
        std::lock_guard guard(c->lock);
        c->entries = batch;
        c->lastExport.valid = true;
        c->lastExport.exported = 12;
        c->lastExport.reportFiles = {"/out/report.csv"};
    }
    const auto everyThird = [](int index, const FileEntry&)
    {
        return index % 3 != 2;
    };
    // nullptr means no filtering; everyThird drops the waveforms of indices 2, 5, 8 and so on.
    for (const auto& filter : std::vector<WebAppStateSerializer::WaveformFilter>{nullptr, everyThird})
    {
        const auto text = WebAppStateSerializer::appStateText(*c, filter);
        EXPECT_EQ(text, toJsonText(WebAppStateSerializer::buildAppState(*c, filter)));
        // The third argument turns off exceptions, so unparsable text yields a discarded value,
        // which is not an object.
        EXPECT_TRUE(Json::parse(text, nullptr, false).is_object());
    }
}

TEST(WebAppStateSerializer, WaveformBytesRoundHalvesToEvenAndClamp)
{
    // 0.5 × 255 = 127.5 → 128 (even); 1.5 / 255 × 255 = 1.5 → 2; 2.5 / 255 × 255 → 2; beyond full scale
    // and below zero clamp; NaN counts as 0.
    const std::vector<float> peaks = {0.5f, 1.5f / 255.0f, 2.5f / 255.0f, 1.2f, -0.3f, std::nanf("")};
    const auto text = WebAppStateSerializer::waveformPeaks64(peaks);
    std::vector<int> bytes;
    gsize n = 0;
    // g_base64_decode stores the byte count in n and returns a buffer that g_free releases.
    guchar* decoded = g_base64_decode(text.c_str(), &n);
    for (gsize i = 0; i < n; ++i)
        bytes.push_back(decoded[i]);
    g_free(decoded);
    std::vector<int> expected;
    for (const float p : peaks)
    {
        // The peak is widened before scaling, so the expected byte is computed from the same
        // double the encoder could use.
        const double scaled = static_cast<double>(p) * 255.0;
        // NaN fails both comparisons and lands on 0, as negatives do. nearbyint under the default
        // rounding mode takes halves to even, so 127.5 gives 128 and 2.5 gives 2.
        expected.push_back(scaled >= 255.0 ? 255
                           : scaled > 0.0  ? static_cast<int>(std::nearbyint(scaled))
                                           : 0);
    }
    EXPECT_EQ(bytes, expected);
    // The length for a full 512-peak waveform matches the earlier check.
    EXPECT_EQ(WebAppStateSerializer::waveformPeaks64(std::vector<float>(512, 0.25f)).size(), 684u);
}
