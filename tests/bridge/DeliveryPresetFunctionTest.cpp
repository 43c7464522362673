// "applyDeliveryPreset" as the page calls it: a known name changes the settings in one push, an
// unknown one is an error answer that changes nothing.

#include "WebAppBridgeFixture.h"

#include <gtest/gtest.h>

using namespace quorvale;
using namespace quorvale::testing;
using bridge::Json;

namespace
{
class DeliveryPresetFunction : public BridgeFixture
{
protected:
    // Reads the settings object out of the current app state document.
    Json settingsDocument() { return appState()["settings"]; }
};
} // namespace

TEST_F(DeliveryPresetFunction, AKnownPresetSetsItsValuesInOnePushAndTheDocumentNamesIt)
{
    struct Case
    {
        std::string id;
        std::string mode;
        std::string levelKey;
        double level;
        bool truePeak;
        double ceiling;
    };
    // Each preset with its target mode, the level key that mode uses, the level, the true-peak
    // warning flag and the ceiling; every preset also turns the ceiling on.
    const std::vector<Case> cases = {
        {"ebu", "lufs", "targetLufs", -23.0, true, -1.0},
        {"atsc", "lufs", "targetLufs", -24.0, true, -2.0},
        {"streaming", "lufs", "targetLufs", -14.0, true, -1.0},
        {"podcast", "lufs", "targetLufs", -16.0, true, -1.0},
        {"audiobook", "rms", "targetRmsDbfs", -20.0, false, -3.0},
    };
    setEntries({entry("/a/one.wav"), entry("/a/two.wav")});
    settle();
    EXPECT_EQ(settingsDocument()["deliveryPreset"], "") << "the defaults match no preset";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        // Cleared for each case so the push count covers only this call.
        page.messages.clear();
        const auto answer = call("applyDeliveryPreset", Json::array({c.id}));
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.value, Json(true));

        const auto pushes = page.events("appStateChanged");
        ASSERT_EQ(pushes.size(), 1u) << "one change, one push";
        EXPECT_EQ(pushes[0]["entriesOmitted"], true) << "a change of target: the entries stay out";
        const auto& s = pushes[0]["settings"];
        EXPECT_EQ(s["targetMode"], c.mode);
        EXPECT_EQ(s[c.levelKey], c.level);
        EXPECT_EQ(s["useTruePeakForWarning"], c.truePeak);
        EXPECT_EQ(s["enforcePeakCeiling"], true);
        EXPECT_EQ(s["peakCeilingDb"], c.ceiling);
        // The document names the preset that the values now match.
        EXPECT_EQ(s["deliveryPreset"], c.id);
        const Json state = appState(); // the loop below must not outlive the document it reads
        // Every entry is back to pending after the target changes.
        for (const auto& e : state["entries"])
            EXPECT_EQ(e["status"], "pending");
    }
    // The last case, audiobook, is the one left saved, so its RMS target appears in the settings
    // file.
    EXPECT_NE(settingsFileText().find(R"(name="targetRmsDbfs" val="-20.0")"), std::string::npos)
        << settingsFileText();
}

TEST_F(DeliveryPresetFunction, AfterwardsTheyAreOrdinarySettings)
{
    // Once applied, the preset name disappears when one value is edited and comes back when the
    // value is restored, so the name follows the values.
    call("applyDeliveryPreset", Json::array({"podcast"}));
    ASSERT_EQ(settingsDocument()["deliveryPreset"], "podcast");
    call("setPeakCeiling", Json::array({true, -2.0}));
    const auto s = settingsDocument();
    EXPECT_EQ(s["peakCeilingDb"], -2.0);
    EXPECT_EQ(s["targetLufs"], -16.0);
    EXPECT_EQ(s["deliveryPreset"], "") << "a changed ceiling matches no preset any more";
    call("setPeakCeiling", Json::array({true, -1.0}));
    EXPECT_EQ(settingsDocument()["deliveryPreset"], "podcast") << "set back by hand, it matches again";
}

TEST_F(DeliveryPresetFunction, AnUnknownPresetIsAnErrorAnswerAndChangesNothing)
{
    settle();
    const auto before = settingsFileText();
    const auto document = appState().dump();
    page.messages.clear();
    // Empty argument lists, an empty name, differently cased or spaced names, unknown names and
    // non-string values must all be refused.
    for (const auto& args : {Json::array(), Json::array({""}), Json::array({"EBU"}), Json::array({" ebu"}),
                             Json::array({"r128"}), Json::array({42}), Json::array({nullptr}),
                             Json::array({Json::array({"ebu"})})})
    {
        const auto answer = call("applyDeliveryPreset", args);
        EXPECT_FALSE(answer.ok) << args.dump();
        EXPECT_NE(answer.error.find("unknown delivery preset"), std::string::npos) << answer.error;
        // The error lists all five known presets, in table order.
        EXPECT_NE(answer.error.find("ebu, atsc, streaming, podcast, audiobook"), std::string::npos)
            << answer.error;
    }
    // A refused preset leaves the settings file, the state document and the push stream unchanged.
    EXPECT_EQ(settingsFileText(), before);
    EXPECT_EQ(appState().dump(), document);
    EXPECT_TRUE(page.events("appStateChanged").empty());
}
