/*
 * Tests settings persistence: the text encodings for detent slots and custom target lists,
 * SettingsStore::parse and serialise of the XML properties format, and load and save against files
 * in a temporary folder. A store takes the path of its own file and of a legacy file. Load reads
 * its own file, copies the legacy file over when its own file is missing, and otherwise gives
 * defaults, taking the interface language from the locale when none is stored. Parse repairs what
 * it reads: enums are mapped or clamped, non-finite numbers take their defaults, and the current
 * mode's target is written into its detent slot.
 */
#include "model/SettingsStore.h"

#include "model/Language.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quorvale;
using quorvale::testing::readFile;
using quorvale::testing::ScopedEnvironment;
using quorvale::testing::TempDir;
using quorvale::testing::writeFile;

namespace
{
// Builds a properties document with one VALUE element per pair, in the given order.
std::string propertiesWith(const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
    for (const auto& [key, value] : values)
        xml += "  <VALUE name=\"" + key + "\" val=\"" + value + "\"/>\n";
    return xml + "</PROPERTIES>\n";
}

using Slots = std::array<float, 3>;
} // namespace

TEST(DetentSlots, DecodeRepairsDuplicatesJunkAndShortLists)
{
    struct Case
    {
        const char* text;
        Slots defaults;
        Slots expected;
    };
    // In "-21.3, -21.3, abc", -21.3 rounds to -21.5, the repeat is dropped, abc reads as 0, and
    // the free place takes -23, the first default not yet present. In the "nan,inf,-1" case, nan
    // reads as -18 and inf gives a second -18, which is dropped. Empty items are skipped, so " ,
    // ," gives the defaults. A fourth number is ignored.
    const Case cases[] = {
        {"", kDefaultDetentRms, kDefaultDetentRms},
        {"-21.3, -21.3, abc", kDefaultDetentRms, {-21.5f, 0.0f, -23.0f}},
        {"-14", kDefaultDetentLufs, {-14.0f, -24.0f, -23.0f}},
        {"nan,inf,-1", kDefaultDetentRms, {-18.0f, -1.0f, -23.0f}},
        {"-10,-11,-12,-13", kDefaultDetentRms, {-10.0f, -11.0f, -12.0f}},
        {" , ,", kDefaultDetentRms, kDefaultDetentRms},
        {"-23,-18", kDefaultDetentRms, {-23.0f, -18.0f, -20.0f}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeDetentSlots(c.text, c.defaults), c.expected) << c.text;
}

TEST(CustomTargets, DecodeDropsBuiltinsAndDuplicatesClampsAndSorts)
{
    // -18 is built in and dropped. -19.2 and -19.1 both round to -19 and only one is kept. 3 is
    // clamped to 0. The result is sorted from highest to lowest.
    EXPECT_EQ(decodeFloatList("-18, -19.2, -19.1, -10, 3", TargetLevelMode::rms),
              (std::vector<float>{0.0f, -10.0f, -19.0f}));
    EXPECT_TRUE(decodeFloatList("", TargetLevelMode::rms).empty());
    EXPECT_EQ(decodeFloatList("-18", TargetLevelMode::lufs), std::vector<float>{})
        << "-18 is built in for LUFS too";
    EXPECT_EQ(decodeFloatList("-12", TargetLevelMode::lufs), std::vector<float>{-12.0f});
    EXPECT_EQ(decodeFloatList("nan", TargetLevelMode::lufs), std::vector<float>{})
        << "nan reads -18, a LUFS built-in";
    EXPECT_EQ(decodeFloatList("nan", TargetLevelMode::rms), std::vector<float>{})
        << "nan reads -18, an RMS built-in";
}

TEST(CustomTargets, DecodeKeepsTheFirstSixteenOfTwenty)
{
    std::string textValue;
    for (int i = 0; i < 20; ++i)
        textValue += (i ? "," : "") + std::to_string(-30 - i);
    // The twenty values run from -30 down to -49, and none of them is built in. The list keeps the
    // first sixteen, -30 to -45.
    const auto list = decodeFloatList(textValue, TargetLevelMode::rms);
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list.front(), -30.0f);
    EXPECT_EQ(list.back(), -45.0f);
}

TEST(SettingsEncoding, SlotAndListTexts)
{
    // Values are written with one decimal place and joined by commas without spaces. An empty list
    // gives empty text.
    EXPECT_EQ(encodeDetentSlots(kDefaultDetentRms), "-23.0,-20.0,-18.0");
    EXPECT_EQ(encodeFloatList({}), "");
    EXPECT_EQ(encodeFloatList({-14.5f, 0.0f}), "-14.5,0.0");
}

TEST(SettingsStore, NoFilesGiveDefaultsAndWriteNothing)
{
    TempDir dir;
    // The locale is set so that the default language visibly comes from it: with no files, zh_CN
    // gives Chinese.
    ScopedEnvironment locale("LC_ALL", "zh_CN.UTF-8");
    SettingsStore store(dir / "Quorvale/Quorvale.settings", dir / "Tallowmere/Tallowmere.settings");
    const auto s = store.load();
    EXPECT_EQ(s.targetLabel(), "-18.0 RMS");
    EXPECT_EQ(s.exportVerify, ExportVerifyMode::csv);
    EXPECT_EQ(s.uiLanguage, UiLanguage::chinese);
    EXPECT_TRUE(s.followSystemTheme);
    // Loading alone does not create the settings file.
    EXPECT_FALSE(std::filesystem::exists(store.file()));
}

TEST(FirstRunLanguage, FollowsTheFirstLocaleVariableThatIsSet)
{
    struct Case
    {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        UiLanguage expected;
    };
    // nullptr: unset; "": set but empty, which counts as unset.
    const Case cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", UiLanguage::chinese},
        {nullptr, nullptr, "zh_TW", UiLanguage::chinese},
        {nullptr, nullptr, "en_US.UTF-8", UiLanguage::english},
        {nullptr, nullptr, "de_DE.UTF-8", UiLanguage::english},
        {nullptr, nullptr, "C.UTF-8", UiLanguage::english},
        {nullptr, nullptr, nullptr, UiLanguage::english},
        {"en_GB.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", UiLanguage::english},
        {"zh_HK.UTF-8", "en_US.UTF-8", "en_US.UTF-8", UiLanguage::chinese},
        {"", "zh_CN.UTF-8", "en_US.UTF-8", UiLanguage::chinese},
        {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", UiLanguage::english},
        {"", "", "zh_SG.UTF-8", UiLanguage::chinese},
        {nullptr, nullptr, "ZH_CN", UiLanguage::english},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcMessages ? c.lcMessages : "-") + " " +
                     (c.lang ? c.lang : "-"));
        ScopedEnvironment all("LC_ALL", c.lcAll);
        ScopedEnvironment messages("LC_MESSAGES", c.lcMessages);
        ScopedEnvironment lang("LANG", c.lang);
        EXPECT_EQ(languageFromLocale(), c.expected);
    }
}

TEST(FirstRunLanguage, WithoutASavedChoiceTheLocaleSpeaksAndASavedOneHolds)
{
    struct Case
    {
        const char* locale;
        const char* saved; // nullptr: no settings file; "": a file without the language
        UiLanguage expected;
    };
    // A stored uiLanguage of 0 is Chinese and 1 is English, and a stored value beats the locale. A
    // file that lacks the key falls back to the locale, just as a missing file does.
    const Case cases[] = {
        {"zh_CN.UTF-8", nullptr, UiLanguage::chinese}, {"en_US.UTF-8", nullptr, UiLanguage::english},
        {"C.UTF-8", "", UiLanguage::english},          {"zh_CN.UTF-8", "", UiLanguage::chinese},
        {"en_US.UTF-8", "0", UiLanguage::chinese},     {"zh_CN.UTF-8", "1", UiLanguage::english},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.locale) + " saved " + (c.saved ? c.saved : "(no file)"));
        TempDir dir;
        ScopedEnvironment locale("LC_ALL", c.locale);
        SettingsStore store(dir / "Quorvale/Quorvale.settings", dir / "Tallowmere/Tallowmere.settings");
        if (c.saved != nullptr)
            writeFile(store.file(), std::string(c.saved).empty()
                                        ? propertiesWith({{"targetRmsDbfs", "-21.0"}})
                                        : propertiesWith({{"uiLanguage", c.saved}}));
        const auto first = store.load();
        EXPECT_EQ(first.uiLanguage, c.expected);
        // Whatever the first run chose is saved with the next change and then holds everywhere.
        ASSERT_TRUE(store.save(first));
        // The locale is flipped to the other language, so only the saved value can explain the
        // result.
        ScopedEnvironment other("LC_ALL", c.expected == UiLanguage::chinese ? "en_US.UTF-8" : "zh_CN.UTF-8");
        EXPECT_EQ(store.load().uiLanguage, c.expected);
    }
}

TEST(SettingsStore, LegacyFileIsCopiedAndLeftInPlace)
{
    TempDir dir;
    const auto legacy = dir / "Tallowmere/Tallowmere.settings";
    // A uiLanguage of 1 in the legacy file must come through as English after the copy.
    writeFile(legacy, propertiesWith({{"targetRmsDbfs", "-21.0"}, {"uiLanguage", "1"}}));
    SettingsStore store(dir / "Quorvale/Quorvale.settings", legacy);
    const auto s = store.load();
    EXPECT_EQ(s.targetRmsDbfs, -21.0f);
    EXPECT_EQ(s.uiLanguage, UiLanguage::english);
    EXPECT_TRUE(std::filesystem::exists(legacy));
    // The new file is a byte-for-byte copy of the legacy one.
    EXPECT_EQ(readFile(store.file()), readFile(legacy));
}

TEST(SettingsStore, LegacyFileIsIgnoredWhenTheNewOneExists)
{
    TempDir dir;
    writeFile(dir / "Tallowmere/Tallowmere.settings", propertiesWith({{"targetRmsDbfs", "-21.0"}}));
    writeFile(dir / "Quorvale/Quorvale.settings", propertiesWith({{"targetRmsDbfs", "-16.0"}}));
    SettingsStore store(dir / "Quorvale/Quorvale.settings", dir / "Tallowmere/Tallowmere.settings");
    EXPECT_EQ(store.load().targetRmsDbfs, -16.0f);
}

TEST(SettingsStore, EnumerationsAreMappedAndClamped)
{
    struct Case
    {
        const char* key;
        const char* value;
        int expected;
    };
    // Some settings clamp out-of-range numbers to the nearest end: exportVerify 4 and 3 give 2 and
    // -1 gives 0, exportBitDepth 9 gives 3, and exportFormat 7 gives 2. Others fall back to 0:
    // targetMode 2, gainMode 5, uiTheme 2 and uiLanguage 7.
    const Case cases[] = {
        {"exportVerify", "4", 2},  {"exportVerify", "3", 2},   {"exportVerify", "-1", 0},
        {"exportVerify", "1", 1},  {"exportBitDepth", "9", 3}, {"exportFormat", "7", 2},
        {"exportFormat", "-3", 0}, {"targetMode", "2", 0},     {"gainMode", "1", 1},
        {"gainMode", "5", 0},      {"uiTheme", "1", 1},        {"uiTheme", "2", 0},
        {"namingMode", "1", 1},    {"uiLanguage", "7", 0},
    };
    for (const auto& c : cases)
    {
        const auto s = SettingsStore::parse(propertiesWith({{c.key, c.value}}));
        const std::string key = c.key;
        int actual = -99;
        if (key == "exportVerify")
            actual = static_cast<int>(s.exportVerify);
        else if (key == "exportBitDepth")
            actual = static_cast<int>(s.exportBitDepth);
        else if (key == "exportFormat")
            actual = static_cast<int>(s.exportFormat);
        else if (key == "targetMode")
            actual = static_cast<int>(s.targetMode);
        else if (key == "gainMode")
            actual = static_cast<int>(s.gainMode);
        else if (key == "uiTheme")
            actual = static_cast<int>(s.uiTheme);
        else if (key == "namingMode")
            actual = static_cast<int>(s.namingMode);
        else if (key == "uiLanguage")
            actual = static_cast<int>(s.uiLanguage);
        EXPECT_EQ(actual, c.expected) << c.key << "=" << c.value;
    }
}

TEST(SettingsStore, MalformedFileBehavesAsEmpty)
{
    // Empty text, non-XML text, a truncated element and a document whose root is not PROPERTIES
    // all yield default settings.
    for (const char* junk : {"", "not xml at all", "<PROPERTIES><VALUE name=",
                             "<OTHER><VALUE name=\"targetLufs\" val=\"-10\"/></OTHER>"})
    {
        const auto s = SettingsStore::parse(junk);
        EXPECT_EQ(s.targetLufs, -23.0f) << junk;
        EXPECT_EQ(s.maxGainUpDb, 24.0f) << junk;
    }
}

TEST(SettingsStore, SlotFixUpOnlyTouchesTheCurrentMode)
{
    // The targetLufs value goes into the middle LUFS slot only in LUFS mode (targetMode 1). In RMS
    // mode the LUFS slots keep their defaults, while an RMS target of -16 takes the third RMS
    // slot.
    const auto lufsMode = SettingsStore::parse(propertiesWith({{"targetLufs", "-21"}, {"targetMode", "1"}}));
    EXPECT_EQ(lufsMode.detentSlotsLufs, (Slots{-24.0f, -21.0f, -18.0f}));
    const auto rmsMode = SettingsStore::parse(propertiesWith({{"targetLufs", "-21"}, {"targetMode", "0"}}));
    EXPECT_EQ(rmsMode.detentSlotsLufs, kDefaultDetentLufs);
    const auto rmsTarget = SettingsStore::parse(propertiesWith({{"targetRmsDbfs", "-16"}}));
    EXPECT_EQ(rmsTarget.detentSlotsRms, (Slots{-23.0f, -20.0f, -16.0f}));
}

TEST(SettingsStore, LevelsAreReadAsStoredWithoutNormalising)
{
    // Unlike normaliseLevel, parse neither rounds -17.3 to -17.5 nor clamps 99.
    const auto s = SettingsStore::parse(propertiesWith({{"targetRmsDbfs", "-17.3"}, {"maxGainUpDb", "99"}}));
    EXPECT_EQ(s.targetRmsDbfs, -17.3f);
    EXPECT_EQ(s.maxGainUpDb, 99.0f);
}

TEST(SettingsStore, NumbersThatAreNotFiniteTakeTheirDefaults)
{
    // Found by fuzzing: a stored "nan" LUFS target went into a detent slot, where no slot text can hold
    // it, so the slots came back different from every save; and a NaN or infinite target, limit or
    // ceiling would turn every planned gain into NaN.
    for (const char* value : {"nan", "-nan", "inf", "-inf", "1e999", "1e39"})
    {
        SCOPED_TRACE(value);
        const auto s = SettingsStore::parse(propertiesWith({{"targetMode", "1"},
                                                            {"targetLufs", value},
                                                            {"targetRmsDbfs", value},
                                                            {"maxGainUpDb", value},
                                                            {"maxGainDownDb", value},
                                                            {"silenceThresholdDbfs", value},
                                                            {"peakCeilingDb", value},
                                                            {"processedToleranceDb", value}}));
        EXPECT_EQ(s.targetLufs, -23.0f);
        EXPECT_EQ(s.targetRmsDbfs, -18.0f);
        EXPECT_EQ(s.maxGainUpDb, 24.0f);
        EXPECT_EQ(s.maxGainDownDb, 24.0f);
        EXPECT_EQ(s.silenceThresholdDbfs, -60.0f);
        EXPECT_EQ(s.peakCeilingDb, -1.0f);
        EXPECT_EQ(s.processedToleranceDb, 0.5f);
        EXPECT_EQ(s.detentSlotsLufs, kDefaultDetentLufs);
        // Serialising and parsing again gives the same LUFS slots, so a save reproduces what was
        // loaded.
        EXPECT_EQ(SettingsStore::parse(SettingsStore::serialise(s)).detentSlotsLufs, s.detentSlotsLufs);
    }
}

TEST(SettingsStore, BooleansReadAsIntegers)
{
    const auto s = SettingsStore::parse(propertiesWith(
        {{"useTruePeakForWarning", "0"}, {"enforcePeakCeiling", "1"}, {"ditherOnExport", "true"}}));
    EXPECT_FALSE(s.useTruePeakForWarning);
    EXPECT_TRUE(s.enforcePeakCeiling);
    EXPECT_FALSE(s.ditherOnExport) << "the properties format stores booleans as 1/0; other text reads as 0";
}

TEST(SettingsStore, KeepMetadataIsOnUnlessStoredOff)
{
    EXPECT_TRUE(SettingsStore::parse(propertiesWith({{"ditherOnExport", "0"}})).keepMetadata)
        << "a file saved before the setting existed";
    EXPECT_TRUE(SettingsStore::parse("<PROPERTIES><VALUE name=").keepMetadata) << "a torn file";
    EXPECT_FALSE(SettingsStore::parse(propertiesWith({{"keepMetadata", "0"}})).keepMetadata);
    EXPECT_TRUE(SettingsStore::parse(propertiesWith({{"keepMetadata", "1"}})).keepMetadata);
    // Serialised elements have a space before the closing "/>", and a true value is written as 1.
    EXPECT_NE(SettingsStore::serialise(AppSettings{}).find("<VALUE name=\"keepMetadata\" val=\"1\" />"),
              std::string::npos);
}

TEST(SettingsStore, SaveThenLoadRoundTripsEveryField)
{
    TempDir dir;
    // The store is given no legacy path.
    SettingsStore store(dir / "cfg/Quorvale.settings", {});
    AppSettings s;
    s.targetMode = TargetLevelMode::lufs;
    s.targetRmsDbfs = -14.3f;
    s.targetLufs = -16.5f;
    // Every field is set away from its default, so a field lost by save or load shows up below.
    s.detentSlotsRms = {-30.0f, -20.0f, -14.5f};
    s.detentSlotsLufs = {-24.0f, -16.5f, -18.0f};
    s.customTargetsRms = {-5.0f, -9.5f};
    s.customTargetsLufs = {-11.0f};
    s.maxGainUpDb = 12.25f;
    s.maxGainDownDb = 6.0f;
    s.silenceThresholdDbfs = -72.0f;
    s.namingMode = NamingMode::suffix;
    s.useTruePeakForWarning = false;
    s.enforcePeakCeiling = false;
    s.peakCeilingDb = -3.0f;
    s.ditherOnExport = false;
    s.keepMetadata = false;
    s.processedToleranceDb = 0.25f;
    s.gainMode = GainMode::group;
    s.exportVerify = ExportVerifyMode::verify;
    s.exportFormat = ExportFormat::aiff;
    s.exportBitDepth = ExportBitDepth::bits24;
    // A space and non-ASCII characters in the path check that text survives the XML round trip.
    s.outputDirectory = "/srv/audio/out 1/混音";
    s.outputDirectoryBookmark = "L3Nydi9hdWRpbw==";
    s.uiTheme = UiTheme::dark;
    s.followSystemTheme = false;
    s.uiLanguage = UiLanguage::english;
    ASSERT_TRUE(store.save(s));

    const auto r = store.load();
    EXPECT_EQ(r.targetMode, s.targetMode);
    EXPECT_EQ(r.targetRmsDbfs, s.targetRmsDbfs);
    EXPECT_EQ(r.targetLufs, s.targetLufs);
    EXPECT_EQ(r.detentSlotsRms, s.detentSlotsRms);
    EXPECT_EQ(r.detentSlotsLufs, s.detentSlotsLufs);
    EXPECT_EQ(r.customTargetsRms, s.customTargetsRms);
    EXPECT_EQ(r.customTargetsLufs, s.customTargetsLufs);
    EXPECT_EQ(r.maxGainUpDb, s.maxGainUpDb);
    EXPECT_EQ(r.maxGainDownDb, s.maxGainDownDb);
    EXPECT_EQ(r.silenceThresholdDbfs, s.silenceThresholdDbfs);
    EXPECT_EQ(r.namingMode, s.namingMode);
    EXPECT_EQ(r.useTruePeakForWarning, s.useTruePeakForWarning);
    EXPECT_EQ(r.enforcePeakCeiling, s.enforcePeakCeiling);
    EXPECT_EQ(r.peakCeilingDb, s.peakCeilingDb);
    EXPECT_EQ(r.ditherOnExport, s.ditherOnExport);
    EXPECT_EQ(r.keepMetadata, s.keepMetadata);
    EXPECT_EQ(r.processedToleranceDb, s.processedToleranceDb);
    EXPECT_EQ(r.gainMode, s.gainMode);
    EXPECT_EQ(r.exportVerify, s.exportVerify);
    EXPECT_EQ(r.exportFormat, s.exportFormat);
    EXPECT_EQ(r.exportBitDepth, s.exportBitDepth);
    EXPECT_EQ(r.outputDirectory, s.outputDirectory);
    EXPECT_EQ(r.outputDirectoryBookmark, s.outputDirectoryBookmark);
    EXPECT_EQ(r.uiTheme, s.uiTheme);
    EXPECT_EQ(r.followSystemTheme, s.followSystemTheme);
    EXPECT_EQ(r.uiLanguage, s.uiLanguage);
}

TEST(SettingsStore, SavedFileUsesThePropertiesFormatInKeyOrder)
{
    const auto xml = SettingsStore::serialise(AppSettings{});
    EXPECT_NE(xml.find("<PROPERTIES>"), std::string::npos);
    EXPECT_NE(xml.find("<VALUE name=\"targetRmsDbfs\" val=\"-18.0\" />"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<VALUE name=\"detentSlotsRms\" val=\"-23.0,-20.0,-18.0\" />"), std::string::npos);
    EXPECT_NE(xml.find("<VALUE name=\"useTruePeakForWarning\" val=\"1\" />"), std::string::npos);
    // Elements follow a fixed key order. The quote after outputDirectory keeps that search from
    // matching the bookmark key.
    EXPECT_LT(xml.find("targetRmsDbfs"), xml.find("targetLufs"));
    EXPECT_LT(xml.find("uiLanguage"), xml.find("outputDirectory\""));
    EXPECT_LT(xml.find("outputDirectory\""), xml.find("outputDirectoryBookmark"));
}

TEST(SettingsStore, RelativeOutputPathIsReadAsAbsolute)
{
    // A trailing separator is dropped, a relative path is made absolute, and an empty path stays
    // empty.
    const auto s = SettingsStore::parse(propertiesWith({{"outputDirectory", "/a/b/"}}));
    EXPECT_EQ(s.outputDirectory, std::filesystem::path("/a/b"));
    const auto relative = SettingsStore::parse(propertiesWith({{"outputDirectory", "rel/dir"}}));
    EXPECT_TRUE(relative.outputDirectory.is_absolute());
    EXPECT_TRUE(SettingsStore::parse(propertiesWith({{"outputDirectory", ""}})).outputDirectory.empty());
}

TEST(SettingsStore, FailedSaveReportsFalseAndKeepsTheOldFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions; the file-in-the-way case below covers the failure";
    TempDir dir;
    SettingsStore store(dir / "ro/Quorvale.settings", {});
    ASSERT_TRUE(store.save(AppSettings{}));
    ::chmod((dir / "ro").c_str(), 0500);
    AppSettings changed;
    changed.targetRmsDbfs = -10.0f;
    EXPECT_FALSE(store.save(changed));
    ::chmod((dir / "ro").c_str(), 0700);
    EXPECT_EQ(store.load().targetRmsDbfs, -18.0f);
}

TEST(SettingsStore, SaveIntoAPathBlockedByAFileFailsCleanly)
{
    TempDir dir;
    // A regular file sits where the settings folder would be created, so the save fails. The
    // file's content must be unchanged.
    writeFile(dir / "blocker", "a file where the folder should be");
    SettingsStore store(dir / "blocker/Quorvale.settings", {});
    EXPECT_FALSE(store.save(AppSettings{}));
    EXPECT_EQ(readFile(dir / "blocker"), "a file where the folder should be");
}

TEST(SettingsStore, SaveLeavesNoTemporaryFilesBehind)
{
    TempDir dir;
    SettingsStore store(dir / "Quorvale.settings", {});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(store.save(AppSettings{}));
    int files = 0;
    for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // After three saves the folder holds only the settings file, so nothing written along the way
    // is left behind.
    EXPECT_EQ(files, 1);
}
