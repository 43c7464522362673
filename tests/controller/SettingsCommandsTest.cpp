/*
 * Tests the controller's settings commands: target presets given in tenths of a decibel, the shown
 * theme, settings updates that may send the batch back to pending, and choosing the output folder
 * through a picker. Most tests build the controller with ControllerFixture's makeController and
 * check its settings, its entries under its lock, the listener's events and a fresh SettingsStore
 * read from the same file. The folder test builds its own AppController over a PickingDesktop,
 * whose answer comes through the message loop, so each result is checked only after pumping.
 */
#include "ControllerFixture.h"
#include "model/SettingsStore.h"

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{
using Slots = std::array<float, 3>;

// A desktop whose folder picker answers with a prepared folder, later, like a real dialog.
class PickingDesktop : public RecordingDesktop
{
public:
    fs::path answer;
    bool confirm = true;
    int picks = 0;
    // The answer is posted rather than given at once, so chooseOutputDirectoryInteractively
    // returns before anything changes; the posted call captures this, so the desktop must outlive
    // the pumping that runs it.
    void pickFolder(const FolderPickRequest&, std::function<void(bool, fs::path)> done) override
    {
        ++picks;
        MessageLoop::post([this, done = std::move(done)] { done(confirm, answer); });
    }
};
} // namespace

TEST_F(ControllerFixture, TargetPresetsRoundToHalfDecibelsAndFollowTheDetentRule)
{
    makeController();
    // -180 tenths is -18.0 dB, which the test expects to be the target already, so the call
    // changes nothing and the listener gets no event.
    controller->setTargetPresetDb(-180);
    EXPECT_TRUE(listener.events.empty()) << "-18 is already the target: nothing changes, nobody is told";

    // With one analysed entry the batch is not empty, so a new target sends that entry back to
    // pending and sets targetChangePending.
    setEntries({entryWithStatus(EntryStatus::analyzed)});
    controller->setTargetPresetDb(-210);
    auto s = controller->settings();
    EXPECT_EQ(s.targetRmsDbfs, -21.0f);
    // After the -21 preset the slots read -23, -20, -21: the new target holds the third slot.
    EXPECT_EQ(s.detentSlotsRms, (Slots{-23.0f, -20.0f, -21.0f}));
    EXPECT_TRUE(controller->targetChangePending.load());
    {
        std::lock_guard guard(controller->lock);
        EXPECT_EQ(controller->entries[0].status, EntryStatus::pending);
    }
    // A new SettingsStore on the same file reads -21 back, so the preset was written during the
    // call.
    EXPECT_EQ(SettingsStore(settingsFile(), {}).load().targetRmsDbfs, -21.0f) << "saved at once";

    struct Case
    {
        int tenths;
        float level;
    };
    // Tenths round to the nearest half decibel and are held to -60..0: -18.3 is 0.2 from -18.5 and
    // 0.3 from -18.0, so -18.5; -18.2 gives -18.0; -70.0 gives -60; +5.0 gives 0.
    for (const auto c : {Case{-183, -18.5f}, Case{-182, -18.0f}, Case{-700, -60.0f}, Case{50, 0.0f}})
    {
        controller->setTargetPresetDb(c.tenths);
        EXPECT_EQ(controller->settings().targetRmsDbfs, c.level) << c.tenths;
    }
}

TEST_F(ControllerFixture, TargetPresetsInLoudnessModeUseTheLoudnessSlot)
{
    AppSettings saved;
    saved.targetMode = TargetLevelMode::lufs;
    // The loudness mode is saved before makeController, so the controller starts in it.
    ASSERT_TRUE(SettingsStore(settingsFile(), {}).save(saved));
    makeController();
    controller->setTargetPresetDb(-200);
    EXPECT_EQ(controller->settings().targetLufs, -20.0f);
    EXPECT_EQ(controller->settings().detentSlotsLufs, (Slots{-24.0f, -20.0f, -18.0f}));
    controller->setTargetPresetDb(-240);
    EXPECT_EQ(controller->settings().targetLufs, -24.0f);
    EXPECT_EQ(controller->settings().detentSlotsLufs, (Slots{-24.0f, -20.0f, -18.0f}))
        << "-24 already is a slot";
    EXPECT_FALSE(controller->targetChangePending.load()) << "an empty batch needs no target-change push";
}

TEST_F(ControllerFixture, FollowingTheSystemDecidesTheShownTheme)
{
    // The desktop reports dark while the stored theme is light: effectiveUiTheme follows the
    // desktop until syncUiThemeFromSystemIfFollowing copies it into the settings.
    desktop.dark = true;
    makeController();
    EXPECT_EQ(controller->effectiveUiTheme(), UiTheme::dark) << "following is on by default";
    EXPECT_EQ(controller->settings().uiTheme, UiTheme::light);
    controller->syncUiThemeFromSystemIfFollowing();
    EXPECT_EQ(controller->settings().uiTheme, UiTheme::dark);
    auto s = controller->settings();
    s.followSystemTheme = false;
    s.uiTheme = UiTheme::light;
    controller->updateSettings(s, false);
    EXPECT_EQ(controller->effectiveUiTheme(), UiTheme::light);
    desktop.dark = false;
    // With following off, the stored theme decides, whatever the desktop reports.
    controller->setUiTheme(UiTheme::dark);
    EXPECT_EQ(controller->effectiveUiTheme(), UiTheme::dark);
}

TEST_F(ControllerFixture, UpdatingSettingsMarksANonEmptyBatchOnlyWhenAsked)
{
    makeController();
    setEntries({entryWithStatus(EntryStatus::analyzed)});
    auto s = controller->settings();
    s.namingMode = NamingMode::suffix;
    // False as the second argument leaves the entry analysed; true sends it back to pending.
    controller->updateSettings(s, false);
    {
        std::lock_guard guard(controller->lock);
        EXPECT_EQ(controller->entries[0].status, EntryStatus::analyzed);
    }
    s.maxGainUpDb = 6;
    controller->updateSettings(s, true);
    {
        std::lock_guard guard(controller->lock);
        EXPECT_EQ(controller->entries[0].status, EntryStatus::pending);
    }
    EXPECT_EQ(SettingsStore(settingsFile(), {}).load().maxGainUpDb, 6.0f);
    // Each of the two updates sends one "state" event, whether or not the batch was marked.
    EXPECT_EQ(listener.count("state"), 2);
}

TEST(ChooseOutputFolder, APickedFolderIsStoredWithItsBookmarkAndACancelChangesNothing)
{
    TempDir dir;
    PickingDesktop desktop;
    AppController controller(SettingsStore(dir / "s.settings", {}), desktop);
    desktop.answer = dir / "Out";
    fs::create_directories(desktop.answer);
    controller.chooseOutputDirectoryInteractively();
    EXPECT_TRUE(controller.settings().outputDirectory.empty()) << "the picker answers later";
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !controller.settings().outputDirectory.empty(); }, 2s));
    EXPECT_EQ(controller.settings().outputDirectory, desktop.answer);
    // The stored bookmark must equal SecurityScopedFolderAccess::bookmarkFor on the same folder.
    EXPECT_EQ(controller.settings().outputDirectoryBookmark,
              SecurityScopedFolderAccess::bookmarkFor(desktop.answer));
    EXPECT_EQ(SettingsStore(dir / "s.settings", {}).load().outputDirectory, desktop.answer);

    // A cancelled pick leaves the folder stored before.
    desktop.confirm = false;
    desktop.answer = dir / "Other";
    fs::create_directories(desktop.answer);
    controller.chooseOutputDirectoryInteractively();
    MessageLoop::pumpFor(50ms);
    EXPECT_EQ(controller.settings().outputDirectory, dir / "Out");

    desktop.confirm = true;
    // While the controller is busy, the pick does not change the folder.
    controller.setBusy(true); // an export is running
    controller.chooseOutputDirectoryInteractively();
    MessageLoop::pumpFor(50ms);
    EXPECT_EQ(controller.settings().outputDirectory, dir / "Out");
    // Shut down and pumped before dir and desktop go out of scope, so nothing posted still runs
    // against them.
    controller.shutdown();
    MessageLoop::pumpFor(10ms);
}
