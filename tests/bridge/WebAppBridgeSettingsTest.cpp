// The settings functions and the functions that change one entry's choices, read back through the
// state document the page gets.

#include "WebAppBridgeFixture.h"
#include "model/Language.h"
#include "model/MessageLoop.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace quorvale;
using namespace quorvale::testing;
using bridge::Json;

namespace
{
// Builds a JSON array of doubles so expected lists compare equal to the number arrays in the
// settings document; numbers({-30, -20, -18}) gives [-30.0, -20.0, -18.0].
Json numbers(std::initializer_list<double> values)
{
    Json list = Json::array();
    for (double v : values)
        list.push_back(v);
    return list;
}

class BridgeSettings : public BridgeFixture
{
protected:
    // Reads the "settings" object out of the whole state document from appState, so each check
    // sees the same values the page receives.
    Json settingsDocument() { return appState()["settings"]; }

    // Starts over with the default settings (nothing saved yet).
    void freshSettings()
    {
        // The bridge goes away before the file is removed and a new one is made after, so the new
        // bridge finds no saved settings file.
        destroyBridge();
        std::filesystem::remove(settingsFile());
        makeBridge();
    }

    // Edits a copy of the current settings and hands the whole struct to the controller, then
    // settles the loop; used for fields that no page function sets directly, such as the true-peak
    // flag.
    void change(const std::function<void(AppSettings&)>& edit)
    {
        auto s = settings();
        edit(s);
        controller->updateSettings(s, false);
        settle();
    }
};
} // namespace

// The level lands on half-decibel steps, rounding halves to even, within -60..0: -14.3 doubles to
// -28.6, rounds to -29 and gives -14.5; 5 gives 0 and -75 gives -60; "abc" reads as 0; no argument
// or "nan" gives -18 and no list entry, and -12.25 doubles to -24.5, rounds to -24 and gives -12,
// also unlisted.
TEST_F(BridgeSettings, AddCustomTargetNormalisesTheLevel)
{
    struct Case
    {
        Json args;
        Json customList;
        double target;
    };
    const std::vector<Case> cases = {
        {args({-14.3}), numbers({-14.5}), -14.5}, {args({"-14.3"}), numbers({-14.5}), -14.5},
        {args({5}), numbers({0}), 0.0},           {args({-75}), numbers({-60}), -60.0},
        {Json::array(), Json::array(), -18.0},    {args({"abc"}), numbers({0}), 0.0},
        {args({"nan"}), Json::array(), -18.0},    {args({-12.25}), Json::array(), -12.0},
        {args({-14.75}), numbers({-15}), -15.0}, // -29.5 rounds to the even -30
    };
    for (const auto& c : cases)
    {
        // Each case starts from default settings with the RMS target moved to -21, so the expected
        // target shows only what this one call set.
        freshSettings();
        call("setTargetLevelDb", args({-21}));
        EXPECT_EQ(call("addCustomTargetDb", c.args).value, Json(true));
        const auto s = settingsDocument();
        EXPECT_EQ(s["customTargetsRms"], c.customList) << c.args.dump();
        EXPECT_EQ(s["targetRmsDbfs"], c.target) << c.args.dump();
        EXPECT_EQ(s["customTargetsLufs"], Json::array());
        const auto& slots = s["detentSlotsRms"];
        // Every case expects its resulting target among the RMS detent slots, so adding a level
        // also places it on a slot.
        EXPECT_NE(std::find(slots.begin(), slots.end(), Json(c.target)), slots.end()) << "the detent rule";
        // Saved, so a new run starts with it.
        EXPECT_EQ(controller->settingsStore().load().currentTarget(), c.target) << c.args.dump();
    }
}

// Adds levels from -45.5 up to -30.5 in LUFS mode; the list comes back highest first, so the order
// of adding does not matter, and the RMS list stays empty.
TEST_F(BridgeSettings, CustomTargetsGoToTheCurrentModeSortedAndAtMostSixteen)
{
    call("setLoudnessMode", args({"lufs"}));
    for (int i = 15; i >= 0; --i)
        call("addCustomTargetDb", args({-30.5 - i}));
    auto s = settingsDocument();
    Json expected = Json::array();
    for (int i = 0; i < 16; ++i)
        expected.push_back(-30.5 - i);
    EXPECT_EQ(s["customTargetsLufs"], expected) << "highest level first";
    EXPECT_EQ(s["customTargetsRms"], Json::array());

    // The list is full at sixteen here, so this level is expected to become the target without
    // being added.
    call("addCustomTargetDb", args({-50}));
    s = settingsDocument();
    EXPECT_EQ(s["targetLufs"], -50.0) << "a seventeenth level still becomes the target";
    EXPECT_EQ(s["customTargetsLufs"], expected) << "but the list stays at sixteen";

    // -31.5 is already among the sixteen, so a duplicate would also be refused regardless of the
    // limit.
    call("addCustomTargetDb", args({-31.5}));
    EXPECT_EQ(settingsDocument()["customTargetsLufs"].size(), 16u)
        << "a level already listed is not added again";
}

// Removing a listed level keeps the current target, even when the removed level was the target
// before.
TEST_F(BridgeSettings, RemoveCustomTargetLeavesTheTargetAlone)
{
    call("addCustomTargetDb", args({-30.5}));
    call("addCustomTargetDb", args({-25.5}));
    ASSERT_EQ(settingsDocument()["targetRmsDbfs"], -25.5);
    // -30.4 doubles to -60.8 and rounds to -61, so removal matches by the normalised level.
    call("removeCustomTargetDb", args({-30.4})); // normalised to -30.5
    auto s = settingsDocument();
    EXPECT_EQ(s["customTargetsRms"], numbers({-25.5}));
    EXPECT_EQ(s["targetRmsDbfs"], -25.5);

    // Clearing the page's messages first means only events caused by the next removal are counted.
    page.messages.clear();
    call("removeCustomTargetDb", args({-40}));
    settle();
    EXPECT_TRUE(page.events("appStateChanged").empty()) << "nothing removed, nothing announced";
}

// The call still answers true when it ignores its arguments, and neither the settings nor the
// saved file change.
TEST_F(BridgeSettings, DetentSlotsAcceptOnlySlotsZeroToTwoAndNoDuplicateLevel)
{
    const auto before = settingsDocument();
    const auto fileBefore = settingsFileText();
    // These are rejected: slots 3 and -1, a slot given as text, a NaN slot, and levels already on
    // a slot (-20, -20.2 normalised to -20, and "-18").
    for (const auto& ignored : {args({3, -30}), args({-1, -30}), args({"3", -30}), args({0, -20}),
                                args({0, -20.2}), args({0, "-18"}), args({"nan", -30})})
    {
        EXPECT_EQ(call("setDetentSlotDb", ignored).value, Json(true));
        EXPECT_EQ(settingsDocument(), before) << ignored.dump();
    }
    EXPECT_EQ(settingsFileText(), fileBefore);

    // Setting a slot to a level that is not built in also adds it to the custom list and makes it
    // the target.
    call("setDetentSlotDb", args({0, -30}));
    auto s = settingsDocument();
    EXPECT_EQ(s["detentSlotsRms"], numbers({-30, -20, -18}));
    EXPECT_EQ(s["customTargetsRms"], numbers({-30}));
    EXPECT_EQ(s["targetRmsDbfs"], -30.0);

    // The slot index 1.9 is truncated to 1, while a slot given as the text "3" was rejected above.
    call("setDetentSlotDb", args({1.9, -16})); // slot 1; -16 is built in, so no custom target
    s = settingsDocument();
    EXPECT_EQ(s["detentSlotsRms"], numbers({-30, -16, -18}));
    EXPECT_EQ(s["customTargetsRms"], numbers({-30}));
    EXPECT_EQ(s["targetRmsDbfs"], -16.0);

    call("setDetentSlotDb", args({-0.5})); // slot 0 (truncated), default level -18 is slot 2's
    EXPECT_EQ(settingsDocument()["detentSlotsRms"], numbers({-30, -16, -18}));
}

// A target change on a batch with entries sets every entry back to pending, the warning entry
// included, and each shows the new target label.
TEST_F(BridgeSettings, TargetChangesOnANonEmptyBatchMarkItPending)
{
    setEntries({entry("/a/one.wav"), entry("/a/two.wav", EntryStatus::warning)});
    call("addCustomTargetDb", args({-14.3}));
    auto document = appState();
    for (const auto& e : document["entries"])
    {
        EXPECT_EQ(e["status"], "pending");
        EXPECT_EQ(e["targetLabel"], "-14.5 RMS");
    }
    // The pushed appStateChanged event is marked entriesOmitted, so the entries are read from
    // appState here.
    ASSERT_FALSE(page.events("appStateChanged").empty());
    EXPECT_EQ(page.events("appStateChanged").back()["entriesOmitted"], true)
        << "the push leaves the entries out";
}

TEST_F(BridgeSettings, LoudnessModeIsLowerCaseLufsOrRms)
{
    // Sets a non-default LUFS target of -21 and turns the true-peak warning off, so the switch
    // below shows what changing the mode does to them.
    change(
        [](AppSettings& s)
        {
            s.useTruePeakForWarning = false;
            s.targetLufs = -21.0f;
        });
    const auto fileBefore = settingsFileText();
    // Only the lower-case "lufs" is accepted; "LUFS" leaves the mode at rms, and because nothing
    // changes the file is not rewritten.
    call("setLoudnessMode", args({"LUFS"}));
    EXPECT_EQ(settingsDocument()["targetMode"], "rms");
    EXPECT_EQ(settingsFileText(), fileBefore) << "an unchanged mode saves nothing";

    setEntries({entry("/a/one.wav")});
    // Switching to LUFS turns the true-peak warning back on, puts the LUFS target -21 on the
    // middle detent slot, and marks the entry pending and measured as LUFS.
    call("setLoudnessMode", args({"lufs"}));
    const auto document = appState();
    const auto& s = document["settings"];
    EXPECT_EQ(s["targetMode"], "lufs");
    EXPECT_EQ(s["useTruePeakForWarning"], true);
    EXPECT_EQ(s["detentSlotsLufs"], numbers({-24, -21, -18})) << "the LUFS target slot takes the target";
    EXPECT_EQ(document["entries"][0]["status"], "pending");
    EXPECT_EQ(document["entries"][0]["measuredAsLufs"], true);

    // Any text other than "lufs" selects rms.
    call("setLoudnessMode", args({"anything"}));
    EXPECT_EQ(settingsDocument()["targetMode"], "rms");
}

// Surrounding spaces are ignored and any case of an "en" prefix selects English; everything else,
// including empty text and a lone "e", selects Chinese, and the status text follows.
TEST_F(BridgeSettings, UiLanguageEnglishForAnyEnPrefix)
{
    struct Case
    {
        std::string text;
        std::string language;
    };
    for (const auto& c : std::vector<Case>{{"English", "en"},
                                           {"EN-us", "en"},
                                           {"  en ", "en"},
                                           {"zh", "zh"},
                                           {"", "zh"},
                                           {"french", "zh"},
                                           {"eN", "en"},
                                           {"e", "zh"}})
    {
        call("setUiLanguage", args({c.text}));
        const auto document = appState();
        EXPECT_EQ(document["settings"]["uiLanguage"], c.language) << c.text;
        EXPECT_EQ(isEnglish(), c.language == "en") << c.text;
        EXPECT_EQ(document["statusText"], c.language == "en" ? "Drop audio to start" : "拖入素材开始")
            << c.text;
    }
    // Called without arguments, setUiLanguage switches to Chinese.
    call("setUiLanguage"); // no argument: Chinese
    EXPECT_EQ(settingsDocument()["uiLanguage"], "zh");
}

TEST_F(BridgeSettings, UiLanguageRebuildsTheTextsOfABatch)
{
    // After two tones are imported, switching language rebuilds the batch's status text with its
    // counts.
    importAndWait(writeTones(2));
    call("setUiLanguage", args({"en"}));
    EXPECT_EQ(appState()["statusText"], "2 files, analyzed 2, warnings 0, done 0");
    call("setUiLanguage", args({"zh"}));
    EXPECT_EQ(appState()["statusText"], "2 个文件，已分析 2，警告 0，完成 0");
}

// -18.26 doubles to -36.52, rounds to -37 and gives -18.5, so levels land on half-decibel steps,
// halves rounding to even.
TEST_F(BridgeSettings, TargetLevelInTenthsRoundedHalfToEven)
{
    struct Case
    {
        Json args;
        double target;
    };
    // Text too large for a double reads as infinite and is clamped: "1e400" gives 0, "-1e400" and
    // -1e300 give -60; no argument or "nan" gives -18.
    const std::vector<Case> cases = {
        {args({-18.25}), -18.0}, // -182.5 tenths → -182 → -18.0
        {args({-18.75}), -19.0}, // -187.5 → -188 → -19.0
        {args({-18.26}), -18.5}, {args({"-20"}), -20.0}, {Json::array(), -18.0},
        {args({"nan"}), -18.0},  {args({"1e400"}), 0.0}, {args({"-1e400"}), -60.0},
        {args({-1e300}), -60.0}, {args({7}), 0.0},       {args({"abc"}), 0.0},
    };
    for (const auto& c : cases)
    {
        // The target is reset to -21 before each case, so a result of -18 shows the default was
        // chosen rather than left over.
        call("setTargetLevelDb", args({-21}));
        ASSERT_EQ(settingsDocument()["targetRmsDbfs"], -21.0);
        EXPECT_EQ(call("setTargetLevelDb", c.args).value, Json(true));
        EXPECT_EQ(settingsDocument()["targetRmsDbfs"], c.target) << c.args.dump();
    }
}

// Only the exact texts "-20", "-23" and "-18", or the number -20, pick a preset; "x" and "-20.0"
// fall back to -18.
TEST_F(BridgeSettings, TargetPresetsMapToTenths)
{
    for (const auto& [preset, target] : std::vector<std::pair<Json, double>>{
             {"-20", -20.0}, {"-23", -23.0}, {"-18", -18.0}, {"x", -18.0}, {-20, -20.0}, {"-20.0", -18.0}})
    {
        call("setTargetLevelDb", args({-21}));
        call("setTargetPreset", args({preset}));
        EXPECT_EQ(settingsDocument()["targetRmsDbfs"], target) << preset.dump();
    }
}

// The cases run in sequence on one bridge, so a ceiling that is not a number leaves the previous
// value: "-3" keeps -1 and null keeps -6.5; numbers are clamped to -12..0, "1" counts as on and 0
// as off.
TEST_F(BridgeSettings, PeakCeilingCountsOnlyANumberAndStaysWithinTwelveDecibels)
{
    struct Case
    {
        Json args;
        bool enforce;
        double ceiling;
    };
    const std::vector<Case> cases = {
        {args({false}), false, -1.0},       {args({true, "-3"}), true, -1.0},
        {args({true, -20}), true, -12.0},   {args({true, 3}), true, 0.0},
        {args({true, -6.5}), true, -6.5},   {args({true}), true, -6.5},
        {args({"1", nullptr}), true, -6.5}, {args({0, -2}), false, -2.0},
        {Json::array(), false, -2.0},
    };
    for (const auto& c : cases)
    {
        call("setPeakCeiling", c.args);
        const auto s = settingsDocument();
        EXPECT_EQ(s["enforcePeakCeiling"], c.enforce) << c.args.dump();
        EXPECT_EQ(s["peakCeilingDb"], c.ceiling) << c.args.dump();
    }
}

TEST_F(BridgeSettings, GainLimitsAndThreshold)
{
    // The limit up is clamped to 0..48 and falls back to 24 without an argument; the limit down
    // and the silence threshold take any finite number.
    call("setMaxGainUpDb", args({60}));
    EXPECT_EQ(settingsDocument()["maxGainUpDb"], 48.0);
    call("setMaxGainUpDb", args({-5}));
    EXPECT_EQ(settingsDocument()["maxGainUpDb"], 0.0);
    call("setMaxGainUpDb");
    EXPECT_EQ(settingsDocument()["maxGainUpDb"], 24.0);
    call("setMaxGainDownDb", args({100}));
    EXPECT_EQ(settingsDocument()["maxGainDownDb"], 100.0) << "no range check";
    call("setSilenceThresholdDbfs", args({-200}));
    EXPECT_EQ(settingsDocument()["silenceThresholdDbfs"], -200.0) << "no range check";
    // The text "0" reads as false for the true-peak flag.
    call("setUseTruePeakForWarning", args({"0"}));
    EXPECT_EQ(settingsDocument()["useTruePeakForWarning"], false);

    // Text that reads as no finite number changes nothing (an infinite threshold would be saved and
    // measured with); an infinite limit up is still clamped.
    const auto fileBefore = settingsFileText();
    for (const std::string text : {"inf", "-inf", "nan"})
    {
        call("setSilenceThresholdDbfs", args({text}));
        call("setMaxGainDownDb", args({text}));
    }
    call("setMaxGainUpDb", args({"nan"}));
    EXPECT_EQ(settingsFileText(), fileBefore);
    call("setMaxGainUpDb", args({"inf"}));
    EXPECT_EQ(settingsDocument()["maxGainUpDb"], 48.0);

    setEntries({entry("/a/one.wav")});
    // Resetting restores 24, 24 and -60 and sets the batch's entry back to pending.
    call("resetAdvancedSettings");
    const auto document = appState();
    EXPECT_EQ(document["settings"]["maxGainUpDb"], 24.0);
    EXPECT_EQ(document["settings"]["maxGainDownDb"], 24.0);
    EXPECT_EQ(document["settings"]["silenceThresholdDbfs"], -60.0);
    EXPECT_EQ(document["entries"][0]["status"], "pending") << "reset needs a new analysis";
}

// Offsets are clamped to ±24 and the applied gain follows the offset; the index "x" means entry 0
// and "1.9" means entry 1, and a "nan" offset gives 0.
TEST_F(BridgeSettings, EntryOffsetIsClampedAndANonNumericIndexMeansEntryZero)
{
    importAndWait(writeTones(2));
    const auto gainBefore = appState()["entries"][0]["appliedGainDb"].get<double>();

    call("setEntryOffset", args({0, 30}));
    EXPECT_EQ(appState()["entries"][0]["userOffsetDb"], 24.0);
    call("setEntryOffset", args({"x", -3}));
    auto document = appState();
    EXPECT_EQ(document["entries"][0]["userOffsetDb"], -3.0);
    EXPECT_NEAR(document["entries"][0]["appliedGainDb"].get<double>(), gainBefore - 3.0, 1e-6)
        << "re-planned";
    call("setEntryOffset", args({"1.9", -30}));
    EXPECT_EQ(appState()["entries"][1]["userOffsetDb"], -24.0);
    call("setEntryOffset", args({0, "nan"}));
    EXPECT_EQ(appState()["entries"][0]["userOffsetDb"], 0.0);

    const auto unchanged = appState();
    // Index 2 is past the two entries, -1 and "99" are out of range, and 0 on entry 0 is its
    // current offset, so the state stays the same.
    for (const auto& invalid : {args({2, 5}), args({-1, 5}), args({"99", 5}), args({0, 0})})
        call("setEntryOffset", invalid);
    EXPECT_EQ(appState(), unchanged);
}

TEST_F(BridgeSettings, EntryExcludedLeavesSilentTracksAlone)
{
    importAndWait(writeTones(2));
    {
        // The entries are changed under the controller's lock while the test writes to them
        // directly.
        std::lock_guard guard(controller->lock);
        controller->entries[0].isSilentTrack = true;
    }
    // Marking a silent track excluded is ignored.
    call("setEntryExcluded", args({0, true}));
    EXPECT_EQ(appState()["entries"][0]["excluded"], false);

    // The text "1" counts as true, and a missing flag counts as false.
    call("setEntryExcluded", args({1, "1"}));
    EXPECT_EQ(appState()["entries"][1]["excluded"], true);
    call("setEntryExcluded", args({1}));
    EXPECT_EQ(appState()["entries"][1]["excluded"], false);
}

// The two tones share a group key but differ in level, so group mode must give both one gain while
// track mode gives each its own.
TEST_F(BridgeSettings, GainModeReplansTheBatch)
{
    importAndWait(writeTones(2));
    auto entries = appState()["entries"];
    ASSERT_EQ(entries[0]["groupKey"], entries[1]["groupKey"]);
    ASSERT_NE(entries[0]["appliedGainDb"], entries[1]["appliedGainDb"]) << "tones of different levels";

    call("setGainMode", args({"group"}));
    auto document = appState();
    EXPECT_EQ(document["settings"]["gainMode"], "group");
    EXPECT_EQ(document["entries"][0]["appliedGainDb"], document["entries"][1]["appliedGainDb"]);

    // Only the lower-case "group" is accepted; any other text gives track mode and re-plans per
    // track.
    call("setGainMode", args({"Group"}));
    document = appState();
    EXPECT_EQ(document["settings"]["gainMode"], "track");
    EXPECT_NE(document["entries"][0]["appliedGainDb"], document["entries"][1]["appliedGainDb"]);
}

TEST_F(BridgeSettings, ExportVerifyReportModesReadCsv)
{
    // "verify", "off" and "csv" are taken as they are; "markdown" and "both" become csv; "CSV" and
    // empty text become off.
    for (const auto& [mode, expected] : std::vector<std::pair<Json, std::string>>{{"verify", "verify"},
                                                                                  {"markdown", "csv"},
                                                                                  {"off", "off"},
                                                                                  {"both", "csv"},
                                                                                  {"CSV", "off"},
                                                                                  {"csv", "csv"},
                                                                                  {"", "off"}})
    {
        call("setExportVerify", args({mode}));
        EXPECT_EQ(settingsDocument()["exportVerify"], expected) << mode.dump();
    }
}

TEST_F(BridgeSettings, ExportFormatClearsTheLastExportOfABatch)
{
    // Fakes a valid export summary under the controller's lock, so the test can see whether a
    // format change clears it.
    const auto withExport = [&]
    {
        std::lock_guard guard(controller->lock);
        controller->lastExport = ExportSummary{};
        controller->lastExport.valid = true;
        controller->lastExport.exported = 2;
        controller->lastExport.reportFiles = {"/a/report.csv"};
    };
    withExport();
    // With no entries the summary stays even when the format changes.
    call("setExportFormat", args({"flac", "24"}));
    auto document = appState();
    EXPECT_TRUE(document.contains("lastExport")) << "an empty batch keeps its summary";
    EXPECT_EQ(document["settings"]["exportFormat"], "flac");
    EXPECT_EQ(document["settings"]["exportBitDepth"], "24");

    setEntries({entry("/a/one.wav")});
    // The number 24 matches the stored text "24", so nothing changes and the summary stays.
    call("setExportFormat", args({"flac", 24}));
    EXPECT_TRUE(appState().contains("lastExport")) << "unchanged format and depth change nothing";

    // A real change on a batch with entries removes lastExport from the document and resets the
    // summary's valid flag, count and report list.
    call("setExportFormat", args({"aiff", "source"}));
    document = appState();
    EXPECT_FALSE(document.contains("lastExport"));
    EXPECT_EQ(document["settings"]["exportFormat"], "aiff");
    EXPECT_EQ(document["settings"]["exportBitDepth"], "source");
    {
        std::lock_guard guard(controller->lock);
        EXPECT_FALSE(controller->lastExport.valid);
        EXPECT_EQ(controller->lastExport.exported, 0);
        EXPECT_TRUE(controller->lastExport.reportFiles.empty());
    }

    // An unknown format falls back to wav, and a numeric depth is stored as text.
    call("setExportFormat", args({"mp3", 16}));
    document = appState();
    EXPECT_EQ(document["settings"]["exportFormat"], "wav");
    EXPECT_EQ(document["settings"]["exportBitDepth"], "16");
}

TEST_F(BridgeSettings, KeepMetadataIsSavedPushedAndClearsTheLastExportOfABatch)
{
    // Metadata is kept by default.
    EXPECT_EQ(settingsDocument()["keepMetadata"], true) << "on until the user turns it off";
    setEntries({entry("/a/one.wav")});
    {
        std::lock_guard guard(controller->lock);
        controller->lastExport.valid = true;
        controller->lastExport.exported = 1;
    }
    call("setKeepMetadata", args({true}));
    EXPECT_TRUE(appState().contains("lastExport")) << "an unchanged setting changes nothing";

    // Turning it off clears the summary, pushes the change and writes it to the settings file as a
    // VALUE entry with val "0".
    call("setKeepMetadata", args({false}));
    const auto document = appState();
    EXPECT_EQ(document["settings"]["keepMetadata"], false);
    EXPECT_FALSE(document.contains("lastExport")) << "the last export's files kept their metadata";
    EXPECT_NE(settingsFileText().find("<VALUE name=\"keepMetadata\" val=\"0\""), std::string::npos)
        << settingsFileText();

    // The text "1" reads as true.
    call("setKeepMetadata", args({"1"}));
    EXPECT_EQ(settingsDocument()["keepMetadata"], true);
}

TEST_F(BridgeSettings, NamingModeSavesAndPushesEvenWhenUnchanged)
{
    // With the file gone, this shows the call saves and pushes one event even when "keep" changes
    // nothing.
    std::filesystem::remove(settingsFile());
    settle();
    page.messages.clear();
    call("setNamingMode", args({"keep"}));
    settle();
    EXPECT_TRUE(std::filesystem::exists(settingsFile())) << "saved although nothing changed";
    EXPECT_EQ(page.events("appStateChanged").size(), 1u);

    // Only lower-case names are accepted; "Suffix" leaves the mode unchanged.
    call("setNamingMode", args({"Suffix"}));
    EXPECT_EQ(settingsDocument()["namingMode"], "keep");
    call("setNamingMode", args({"suffix"}));
    EXPECT_EQ(settingsDocument()["namingMode"], "suffix");
}

TEST_F(BridgeSettings, ThemeFunctionsStoreTheThemeAndSyncTheChrome)
{
    // The recording window keeps each palette sent to the chrome with its follow-system flag.
    RecordingWindow window;
    bridge->setWindowChrome(&window);
    call("setFollowSystemTheme", args({false}));
    // Only lower-case names are accepted: "Dark" stores light, while "dark" stores dark and sends
    // the dark palette with the flag false.
    call("setUiTheme", args({"Dark"}));
    EXPECT_EQ(settingsDocument()["uiTheme"], "light");
    call("setUiTheme", args({"dark"}));
    EXPECT_EQ(settingsDocument()["uiTheme"], "dark");
    ASSERT_FALSE(window.palettes.empty());
    EXPECT_EQ(window.palettes.back().first, NeoPalette::dark());
    EXPECT_FALSE(window.palettes.back().second);
    EXPECT_EQ(bridge->currentPalette(), NeoPalette::dark());

    // Following the system again takes the system's theme at once.
    desktop.dark = false;
    call("setFollowSystemTheme", args({true}));
    const auto s = settingsDocument();
    EXPECT_EQ(s["followSystemTheme"], true);
    EXPECT_EQ(s["uiTheme"], "light");
    EXPECT_EQ(settings().uiTheme, UiTheme::light);
    EXPECT_EQ(window.palettes.back().first, NeoPalette{});
    EXPECT_TRUE(window.palettes.back().second);

    // Already following: the stored theme catches up with the system.
    desktop.dark = true;
    call("setFollowSystemTheme", args({"true"}));
    EXPECT_EQ(settings().uiTheme, UiTheme::dark);
    EXPECT_EQ(window.palettes.back().first, NeoPalette::dark());
}
