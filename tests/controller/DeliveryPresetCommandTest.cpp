// Applying a delivery preset through the controller: what each one sets, what it leaves alone, one
// save and one announcement, and nothing at all while busy.
#include "ControllerFixture.h"
#include "model/SettingsStore.h"

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;

namespace
{
using Slots = std::array<float, 3>;

// One row per delivery preset: the id given to findDeliveryPreset and the mode, target level,
// true-peak flag and ceiling that must hold after applying it.
struct Expected
{
    std::string_view id;
    TargetLevelMode mode;
    float level;
    bool truePeak;
    float ceiling;
};

// Only audiobook is an RMS preset, and it alone uses sample peak; the four others are LUFS with
// true peak.
const std::vector<Expected> kExpected = {
    {"ebu", TargetLevelMode::lufs, -23.0f, true, -1.0f},
    {"atsc", TargetLevelMode::lufs, -24.0f, true, -2.0f},
    {"streaming", TargetLevelMode::lufs, -14.0f, true, -1.0f},
    {"podcast", TargetLevelMode::lufs, -16.0f, true, -1.0f},
    {"audiobook", TargetLevelMode::rms, -20.0f, false, -3.0f},
};

// Settings as far from every preset as they can be: the other mode, sample peak, no ceiling.
AppSettings farFromEveryPreset(TargetLevelMode mode)
{
    AppSettings s;
    s.targetMode = mode;
    s.targetRmsDbfs = -30.0f;
    s.targetLufs = -31.0f;
    // The RMS slots already hold -20, so audiobook's level is found in a slot rather than written
    // into one.
    s.detentSlotsRms = {-23.0f, -20.0f, -30.0f};
    // The LUFS slots hold -24 but not -23, -14 or -16, so atsc finds its level in a slot and the
    // other LUFS presets must write theirs.
    s.detentSlotsLufs = {-24.0f, -31.0f, -18.0f};
    s.customTargetsRms = {-30.0f};
    s.customTargetsLufs = {-31.0f};
    s.useTruePeakForWarning = mode == TargetLevelMode::rms;
    s.enforcePeakCeiling = false;
    s.peakCeilingDb = -6.0f;
    s.maxGainUpDb = 9.0f;
    return s;
}
} // namespace

TEST_F(ControllerFixture, EachDeliveryPresetSetsItsModeLevelPeakAndCeilingAndNothingElse)
{
    for (const auto& e : kExpected)
    {
        SCOPED_TRACE(std::string(e.id));
        // Start from the other mode, so the preset has to switch it.
        const auto start = farFromEveryPreset(e.mode == TargetLevelMode::lufs ? TargetLevelMode::rms
                                                                              : TargetLevelMode::lufs);
        if (controller)
            controller->removeListener(&listener);
        controller.reset();
        ASSERT_TRUE(SettingsStore(settingsFile(), {}).save(start));
        makeController();
        listener.events.clear();

        const auto* preset = findDeliveryPreset(e.id);
        ASSERT_NE(preset, nullptr);
        controller->applyDeliveryPreset(*preset);

        const auto s = controller->settings();
        EXPECT_EQ(s.targetMode, e.mode);
        EXPECT_EQ(s.currentTarget(), e.level);
        EXPECT_EQ(s.useTruePeakForWarning, e.truePeak);
        EXPECT_TRUE(s.enforcePeakCeiling);
        EXPECT_EQ(s.peakCeilingDb, e.ceiling);
        // The level takes the mode's target slot (the detent rule), unless a slot holds it already.
        const auto& slots = e.mode == TargetLevelMode::lufs ? s.detentSlotsLufs : s.detentSlotsRms;
        EXPECT_NE(std::find(slots.begin(), slots.end(), e.level), slots.end());
        // Untouched: the other mode's target and slots, both custom lists, the gain limits.
        if (e.mode == TargetLevelMode::lufs)
        {
            EXPECT_EQ(s.targetRmsDbfs, -30.0f);
            EXPECT_EQ(s.detentSlotsRms, start.detentSlotsRms);
        }
        else
        {
            EXPECT_EQ(s.targetLufs, -31.0f);
            EXPECT_EQ(s.detentSlotsLufs, start.detentSlotsLufs);
        }
        EXPECT_EQ(s.customTargetsRms, start.customTargetsRms) << "every preset level is a built-in target";
        EXPECT_EQ(s.customTargetsLufs, start.customTargetsLufs);
        EXPECT_EQ(s.maxGainUpDb, 9.0f);

        EXPECT_EQ(listener.events, std::vector<std::string>{"state"}) << "one announcement";
        // Reading the file back shows that the change was saved, not only held in memory.
        const auto saved = SettingsStore(settingsFile(), {}).load();
        EXPECT_EQ(saved.targetMode, e.mode);
        EXPECT_EQ(saved.currentTarget(), e.level);
        EXPECT_EQ(saved.peakCeilingDb, e.ceiling);
        // The resulting settings must map back to the same preset object, so applying a preset and
        // then matching it gives the same result.
        EXPECT_EQ(matchingDeliveryPreset(s), preset);
    }
}

TEST_F(ControllerFixture, ADeliveryPresetSetsTheSlotThatHoldsTheModesTarget)
{
    makeController();
    controller->applyDeliveryPreset(*findDeliveryPreset("streaming"));
    // Starting from the LUFS slots {-24, -14, -18}, streaming's -14 is not in a slot, so it
    // replaces the middle slot, the one that held the target.
    EXPECT_EQ(controller->settings().detentSlotsLufs, (Slots{-24.0f, -14.0f, -18.0f}));
    controller->applyDeliveryPreset(*findDeliveryPreset("atsc"));
    // atsc's -24 already sits in slot 0, so the slots stay as they are and only targetLufs moves.
    EXPECT_EQ(controller->settings().detentSlotsLufs, (Slots{-24.0f, -14.0f, -18.0f})) << "-24 is a slot";
    EXPECT_EQ(controller->settings().targetLufs, -24.0f);
}

TEST_F(ControllerFixture, ADeliveryPresetMarksABatchForAnalysisLikeAChangeOfTarget)
{
    makeController();
    setEntries({entryWithStatus(EntryStatus::analyzed), entryWithStatus(EntryStatus::analyzed, true)});
    {
        // The flags are set under the controller's lock, the same lock the checks below hold while
        // reading them.
        std::lock_guard guard(controller->lock);
        controller->batchPreviewed = true;
        controller->readyForExport = true;
    }
    controller->applyDeliveryPreset(*findDeliveryPreset("podcast"));
    EXPECT_TRUE(controller->targetChangePending.load()) << "the next push may leave the entries out";
    std::lock_guard guard(controller->lock);
    EXPECT_EQ(controller->entries[0].status, EntryStatus::pending);
    EXPECT_TRUE(controller->entries[0].measuredAsLufs);
    // The label shows one decimal and the unit, so a -16 target reads "-16.0 LUFS".
    EXPECT_EQ(controller->entries[0].targetLabel, "-16.0 LUFS");
    EXPECT_EQ(controller->entries[1].status, EntryStatus::analyzed) << "a silent track stays as it was";
    EXPECT_FALSE(controller->readyForExport);
    EXPECT_FALSE(controller->batchPreviewed);
}

TEST_F(ControllerFixture, SettingsThatAlreadyMatchAPresetChangeNothing)
{
    makeController();
    controller->applyDeliveryPreset(*findDeliveryPreset("ebu"));
    listener.events.clear();
    // The entry is added after the first apply, so its unchanged status shows that a preset the
    // settings already match marks nothing for analysis.
    setEntries({entryWithStatus(EntryStatus::analyzed)});
    controller->applyDeliveryPreset(*findDeliveryPreset("ebu"));
    EXPECT_TRUE(listener.events.empty());
    std::lock_guard guard(controller->lock);
    EXPECT_EQ(controller->entries[0].status, EntryStatus::analyzed);
}

TEST_F(ControllerFixture, ADeliveryPresetIsRefusedWhileBusyOrWhileAJobRuns)
{
    makeController();
    const auto before = SettingsStore(settingsFile(), {}).load();
    controller->setBusy(true);
    listener.events.clear();
    controller->applyDeliveryPreset(*findDeliveryPreset("audiobook"));
    // -18 is the RMS target the controller started with; audiobook would have set -20.
    EXPECT_EQ(controller->settings().targetRmsDbfs, -18.0f);
    EXPECT_EQ(listener.count("state"), 0);
    controller->setBusy(false);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return controller->isIdle(); }, 5s));

    // A job in flight with the busy flag already lowered is still busy.
    setEntries({entryWithStatus(EntryStatus::pending)});
    controller->startAnalyzeJob(false);
    ASSERT_TRUE(controller->jobRunner()->jobActive());
    controller->setBusy(false);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !controller->busyFlag(); }, 5s));
    // The busy flag is down, yet isBusy still reports true while the job runs.
    ASSERT_TRUE(controller->isBusy());
    controller->applyDeliveryPreset(*findDeliveryPreset("audiobook"));
    EXPECT_EQ(controller->settings().peakCeilingDb, before.peakCeilingDb);
    EXPECT_TRUE(controller->settings().useTruePeakForWarning);
    // The file still holds -18, so the refused preset wrote nothing.
    EXPECT_EQ(SettingsStore(settingsFile(), {}).load().targetRmsDbfs, -18.0f) << "nothing saved";

    held.release->store(true);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return controller->isIdle(); }, 5s));
    controller->applyDeliveryPreset(*findDeliveryPreset("audiobook"));
    // -3 is audiobook's ceiling, which shows that the preset applies once the job has ended.
    EXPECT_EQ(controller->settings().peakCeilingDb, -3.0f) << "idle again, the preset applies";
}
