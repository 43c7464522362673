/*
 * Checks GainCalculator::planBatch, which plans gain for a whole list of entries in place. In
 * group mode, entries with the same group key share one level, the power average of their
 * measurements. The gain for that level is limited as a group, then each member's offset is added
 * and its own peak is checked. In track mode each entry is planned alone. Excluded entries are
 * marked skipped; pending, failed, silent, unmeasured or wrong-unit entries are left untouched.
 */
#include "planning/GainCalculator.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace quorvale;
using quorvale::testing::LanguageScope;

namespace
{

// Builds an already analysed entry under /in/ with the given measurements, group key and user
// offset; all other fields keep their defaults.
FileEntry analysed(const char* name, double levelDb, double peakDb, const char* groupKey = "",
                   double offsetDb = 0.0)
{
    FileEntry e;
    e.file = std::string("/in/") + name;
    e.relativePath = name;
    e.groupKey = groupKey;
    e.measuredLevelDb = levelDb;
    e.measuredPeakDb = peakDb;
    e.userOffsetDb = offsetDb;
    e.status = EntryStatus::analyzed;
    return e;
}

// Default settings with gain mode switched to group; the default target shows as -18.0 RMS.
AppSettings groupSettings()
{
    AppSettings s;
    s.gainMode = GainMode::group;
    return s;
}

} // namespace

TEST(PlanBatch, GroupLevelIsThePowerAverage)
{
    std::vector<FileEntry> entries{analysed("a.wav", -20, -12, "Drums"),
                                   analysed("b.wav", -26, -18, "Drums")};
    GainCalculator::planBatch(entries, groupSettings());
    for (const auto& e : entries)
    {
        // Power average of -20 and -26 dB: (0.01 + 0.00251) / 2 = 0.00626, which is -22.04 dB, so
        // each member gets about +4.04 to reach -18.
        EXPECT_NEAR(e.groupLevelDb, -22.04, 0.005);
        EXPECT_NEAR(e.appliedGainDb, -18.0 - e.groupLevelDb, 1e-4);
        EXPECT_EQ(e.status, EntryStatus::analyzed);
        EXPECT_EQ(e.targetLabel, "-18.0 RMS");
    }
    // The predicted peak is the member's own peak plus the shared gain.
    EXPECT_NEAR(entries[0].predictedPeakDb, -12 + entries[0].appliedGainDb, 1e-4);
}

TEST(PlanBatch, GroupPullBackLowersEveryMember)
{
    LanguageScope english(UiLanguage::english);
    // Group level -22.04 wants +4.04 dB; the loud member's -3 dBFS peak allows only +2.
    std::vector<FileEntry> entries{analysed("a.wav", -20, -3, "Drums"), analysed("b.wav", -26, -18, "Drums")};
    GainCalculator::planBatch(entries, groupSettings());
    for (const auto& e : entries)
    {
        // The ceiling set by the loud member, -1 - (-3) = +2, is applied to the whole group, so
        // the quiet member is lowered too.
        EXPECT_NEAR(e.appliedGainDb, 2.0, 1e-4);
        EXPECT_EQ(e.status, EntryStatus::warning);
        EXPECT_EQ(e.statusMessage, "Gain pulled back to peak ceiling");
    }
    EXPECT_NEAR(entries[0].predictedPeakDb, -1.0, 1e-4);
    EXPECT_NEAR(entries[1].predictedPeakDb, -16.0, 1e-4);
}

TEST(PlanBatch, MemberOffsetIsPulledBackAlone)
{
    LanguageScope english(UiLanguage::english);
    std::vector<FileEntry> entries{analysed("a.wav", -20, -8, "Drums"),
                                   analysed("b.wav", -26, -8, "Drums", 3.0)};
    GainCalculator::planBatch(entries, groupSettings());
    const double groupGain = -18.0 - entries[0].groupLevelDb;
    // The first member's -8 dBFS peak at +4.04 lands at -3.96, under the ceiling, so it keeps the
    // plain group gain.
    EXPECT_NEAR(entries[0].appliedGainDb, groupGain, 1e-4);
    EXPECT_EQ(entries[0].status, EntryStatus::analyzed);
    EXPECT_EQ(entries[0].statusMessage, "");
    // +4.04 + 3 would put the -8 dBFS peak at -0.96: this member alone stops at the -1 dB ceiling.
    EXPECT_NEAR(entries[1].appliedGainDb, 7.0, 1e-4);
    EXPECT_NEAR(entries[1].predictedPeakDb, -1.0, 1e-4);
    EXPECT_EQ(entries[1].status, EntryStatus::warning);
    EXPECT_EQ(entries[1].statusMessage, "Gain pulled back to peak ceiling");
}

TEST(PlanBatch, OffsetSitsOnTopOfLimitsInGroupModeButInsideThemInTrackMode)
{
    LanguageScope english(UiLanguage::english);
    AppSettings settings = groupSettings();
    settings.maxGainUpDb = 4;
    std::vector<FileEntry> group{analysed("a.wav", -20, -30, "G", 3.0)};
    GainCalculator::planBatch(group, settings);
    EXPECT_NEAR(group[0].appliedGainDb, 5.0, 1e-4); // group gain +2, offset added after the limits
    EXPECT_EQ(group[0].statusMessage, "");

    settings.gainMode = GainMode::track;
    std::vector<FileEntry> track{analysed("a.wav", -20, -30, "G", 3.0)};
    GainCalculator::planBatch(track, settings);
    EXPECT_NEAR(track[0].appliedGainDb, 4.0, 1e-4); // +5 wanted, the boost limit applies to the sum
    EXPECT_EQ(track[0].statusMessage, "Gain clamped");
    // Track mode reports no group level, shown as -100.
    EXPECT_EQ(track[0].groupLevelDb, -100.0);
}

TEST(PlanBatch, GroupsAreKeyedExactlyInOrderOfAppearance)
{
    std::vector<FileEntry> entries{analysed("a.wav", -20, -30, "Drums"), analysed("b.wav", -30, -30, "drums"),
                                   analysed("c.wav", -24, -30, ""), analysed("d.wav", -24, -30, "Drums")};
    GainCalculator::planBatch(entries, groupSettings());
    // Keys match by exact string, so "Drums" and "drums" are separate groups; the first and last
    // entries average -20 and -24 even with other entries between them.
    EXPECT_NEAR(entries[0].groupLevelDb, entries[3].groupLevelDb, 1e-12);
    EXPECT_NEAR(entries[0].appliedGainDb, entries[3].appliedGainDb, 1e-12);
    EXPECT_NEAR(entries[1].groupLevelDb, -30.0, 1e-9);
    // The lower-case group holds only b, so its level is its own -30 and its gain is +12.
    EXPECT_NEAR(entries[1].appliedGainDb, 12.0, 1e-4);
    // The entry with an empty key also gets its own level of -24.
    EXPECT_NEAR(entries[2].groupLevelDb, -24.0, 1e-9);
}

TEST(PlanBatch, GroupClampReachesEveryMember)
{
    LanguageScope chinese(UiLanguage::chinese);
    AppSettings settings = groupSettings();
    settings.maxGainUpDb = 6;
    std::vector<FileEntry> entries{analysed("a.wav", -40, -40, "G"), analysed("b.wav", -40, -40, "G")};
    GainCalculator::planBatch(entries, settings);
    for (const auto& e : entries)
    {
        // Both members want +22 to reach -18, but the 6 dB boost limit clamps the group, and the
        // clamp warning lands on each member.
        EXPECT_NEAR(e.appliedGainDb, 6.0, 1e-4);
        EXPECT_EQ(e.statusMessage, "增益已限制");
        EXPECT_EQ(e.status, EntryStatus::warning);
    }
}

TEST(PlanBatch, ExcludedEntryIsSkippedAndComesBackWhenIncluded)
{
    LanguageScope english(UiLanguage::english);
    for (const auto mode : {GainMode::track, GainMode::group})
    {
        SCOPED_TRACE(static_cast<int>(mode));
        AppSettings settings;
        settings.gainMode = mode;
        std::vector<FileEntry> entries{analysed("a.wav", -24, -10), analysed("b.wav", -30, -20)};
        // Marking an exported entry as excluded must also clear its output path and export result.
        entries[0].excluded = true;
        entries[0].outputPath = "/out/a.wav";
        entries[0].exported.valid = true;
        GainCalculator::planBatch(entries, settings);
        EXPECT_EQ(entries[0].status, EntryStatus::skipped);
        EXPECT_EQ(entries[0].statusMessage, "Excluded");
        EXPECT_EQ(entries[0].appliedGainDb, 0.0);
        // The predicted peak falls back to the measured peak, with no gain applied.
        EXPECT_EQ(entries[0].predictedPeakDb, -10.0);
        EXPECT_EQ(entries[0].outputPath, "");
        EXPECT_FALSE(entries[0].exported.valid);
        // The excluded entry does not take part in the group level either.
        EXPECT_NEAR(entries[1].appliedGainDb, 12.0, 1e-4);

        entries[0].excluded = false;
        GainCalculator::planBatch(entries, settings);
        EXPECT_EQ(entries[0].status, EntryStatus::analyzed);
        EXPECT_EQ(entries[0].statusMessage, "");
        // Included again, a's -24 level gives +6 on its own; in group mode both entries have an
        // empty key and share one gain.
        if (mode == GainMode::track)
            EXPECT_NEAR(entries[0].appliedGainDb, 6.0, 1e-4);
        else
            EXPECT_NEAR(entries[0].appliedGainDb, entries[1].appliedGainDb, 1e-9);
    }
}

TEST(PlanBatch, IneligibleEntriesAreLeftAlone)
{
    AppSettings settings;
    settings.targetMode = TargetLevelMode::lufs;
    std::vector<FileEntry> entries{analysed("rms.wav", -24, -10), analysed("pending.wav", -24, -10),
                                   analysed("failed.wav", -24, -10), analysed("silent.wav", -24, -10),
                                   analysed("unmeasured.wav", -100, -100)};
    for (auto& e : entries)
    {
        // Every entry is marked as measured in LUFS, so only the change listed below makes it
        // ineligible.
        e.measuredAsLufs = true;
        e.appliedGainDb = 1.5;
        e.statusMessage = "before";
    }
    entries[0].measuredAsLufs = false; // measured in RMS mode, the target is now LUFS
    entries[1].status = EntryStatus::pending;
    entries[2].status = EntryStatus::failed;
    entries[3].isSilentTrack = true;
    entries[3].status = EntryStatus::skipped;
    // The -100 level marks this entry as unmeasured even though its status is warning.
    entries[4].status = EntryStatus::warning;
    // The copy keeps each original status so both gain modes can be checked against it.
    const auto before = entries;
    for (const auto mode : {GainMode::track, GainMode::group})
    {
        settings.gainMode = mode;
        GainCalculator::planBatch(entries, settings);
        for (std::size_t i = 0; i < entries.size(); ++i)
        {
            SCOPED_TRACE(entries[i].relativePath);
            EXPECT_EQ(entries[i].status, before[i].status);
            EXPECT_EQ(entries[i].appliedGainDb, 1.5);
            EXPECT_EQ(entries[i].statusMessage, "before");
            EXPECT_EQ(entries[i].targetLabel, "");
        }
    }
}

TEST(PlanBatch, DoneAndProcessingEntriesArePlannedAgain)
{
    std::vector<FileEntry> entries{analysed("a.wav", -20, -30), analysed("b.wav", -20, -30),
                                   analysed("c.wav", -20, -30)};
    // Done, processing and skipped statuses are all planned again; with default settings, -18 -
    // (-20) gives +2.
    entries[0].status = EntryStatus::done;
    entries[1].status = EntryStatus::processing;
    entries[2].status = EntryStatus::skipped; // excluded before, now included again
    GainCalculator::planBatch(entries, AppSettings{});
    for (const auto& e : entries)
    {
        EXPECT_EQ(e.status, EntryStatus::analyzed);
        EXPECT_NEAR(e.appliedGainDb, 2.0, 1e-4);
    }
}

TEST(PlanBatch, UngatedNoteFollowsGroupPlans)
{
    LanguageScope english(UiLanguage::english);
    AppSettings settings = groupSettings();
    settings.targetMode = TargetLevelMode::lufs;
    std::vector<FileEntry> entries{analysed("a.wav", -23, -30, "G")};
    entries[0].measuredAsLufs = true;
    entries[0].measuredLufsApproximate = true;
    GainCalculator::planBatch(entries, settings);
    // In group mode the approximate-LUFS note is still written; the level already sits at the -23
    // LUFS target, so the gain is 0.
    EXPECT_EQ(entries[0].statusMessage, "Under 400 ms, ungated");
    EXPECT_EQ(entries[0].targetLabel, "-23.0 LUFS");
    EXPECT_NEAR(entries[0].appliedGainDb, 0.0, 1e-4);
}
