// The page's function table as a whole: its names and order, one answer per call whatever the
// arguments, and the busy guard.

#include "WebAppBridgeFixture.h"
#include "model/MessageLoop.h"

#include <gtest/gtest.h>

using namespace quorvale;
using namespace quorvale::testing;
using bridge::Json;
using namespace std::chrono_literals;

namespace
{
// The router's names must equal this list in content and order, so a function added to the bridge
// without being listed here fails NamesInRegistrationOrder. The once-per-call test also drives
// every name here through every argument case.
const std::vector<std::string> kFunctionOrder = {"getAppState",
                                                 "browseForFiles",
                                                 "browseOutputDirectory",
                                                 "importPaths",
                                                 "previewProcess",
                                                 "exportAll",
                                                 "clearBatch",
                                                 "analyzeAll",
                                                 "cancelJob",
                                                 "resetAdvancedSettings",
                                                 "setUiTheme",
                                                 "setFollowSystemTheme",
                                                 "setUiLanguage",
                                                 "setLoudnessMode",
                                                 "setTargetPreset",
                                                 "setTargetLevelDb",
                                                 "addCustomTargetDb",
                                                 "removeCustomTargetDb",
                                                 "setDetentSlotDb",
                                                 "applyDeliveryPreset",
                                                 "setGainMode",
                                                 "setEntryOffset",
                                                 "setEntryExcluded",
                                                 "revealOutputFolder",
                                                 "revealExportReport",
                                                 "setExportFormat",
                                                 "setExportVerify",
                                                 "setSilenceThresholdDbfs",
                                                 "setMaxGainUpDb",
                                                 "setMaxGainDownDb",
                                                 "setUseTruePeakForWarning",
                                                 "setPeakCeiling",
                                                 "setNamingMode",
                                                 "setKeepMetadata",
                                                 "openExternalUrl",
                                                 "sendFeedback",
                                                 "checkForUpdates",
                                                 "skipUpdateVersion",
                                                 "getNativeChromeMetrics",
                                                 "requestWindowSize",
                                                 "playPreview",
                                                 "pausePreview",
                                                 "stopPreview",
                                                 "seekPreview",
                                                 "setPreviewLane"};

// What each function answers: JSON text, an object, a boolean that may be either, or always true.
enum class Answer
{
    alwaysTrue,
    trueOrError, // true for a name it knows, an error answer for any other
    boolean,
    // The answer is a string whose contents must be valid JSON. Json::accept checks it without
    // throwing, so bad text fails one expectation instead of aborting the test.
    jsonText,
    object
};

// The special names are tested first, and anything else falls back to alwaysTrue. So "setUiTheme",
// which appears in no list, must answer exactly true, and a new function that answers anything
// else fails until it is classified here.
Answer expectedAnswer(const std::string& name)
{
    if (name == "getAppState")
        return Answer::jsonText;
    if (name == "getNativeChromeMetrics")
        return Answer::object;
    if (name == "applyDeliveryPreset")
        return Answer::trueOrError;
    // A static local, built once and shared by every call. For these seven names only the boolean
    // type is checked, never the value.
    static const std::vector<std::string> booleans = {
        "revealOutputFolder", "revealExportReport", "sendFeedback",  "playPreview",
        "pausePreview",       "seekPreview",        "setPreviewLane"};
    return std::find(booleans.begin(), booleans.end(), name) != booleans.end() ? Answer::boolean
                                                                               : Answer::alwaysTrue;
}

// Argument lists a page might send: missing, wrong types, numeric strings, blank strings, arrays,
// objects, extreme numbers and numbers written as text that no parser reads as finite.
std::vector<Json> argumentCases()
{
    // Every case goes unchanged to every function. For a two-argument function such as
    // setDetentSlotDb, the one-element cases leave the second argument missing. The four-element
    // cases reach functions such as requestWindowSize or setPeakCeiling with all their arguments
    // wrong. 2147483648 is one past the largest 32-bit int, and -2147483649 is one below the
    // smallest. "1e400" overflows a double.
    return {Json::array(),
            Json::parse(R"([null])"),
            Json::parse(R"([true])"),
            Json::parse(R"([false])"),
            Json::parse(R"([0])"),
            Json::parse(R"([-1])"),
            Json::parse(R"([3.9])"),
            Json::parse(R"(["3"])"),
            Json::parse(R"(["-14.3"])"),
            Json::parse(R"([""])"),
            Json::parse(R"(["   "])"),
            Json::parse(R"(["abc"])"),
            Json::parse(R"([[]])"),
            Json::parse(R"([["", "  "]])"),
            Json::parse(R"([{}])"),
            Json::parse(R"([{"a": 1}, [1, 2]])"),
            Json::parse(R"([1e300, -1e300, 1e300, 1e300])"),
            Json::parse(R"(["nan", "inf", "-inf", "nan"])"),
            Json::parse(R"(["1e400", "-1e400"])"),
            Json::parse(R"(["1120", "682", "false", "-5"])"),
            Json::parse(R"([2147483648, -2147483649, true, 1e12])")};
}

// An error answer is tolerated only for trueOrError, and then it must carry a message. Every other
// kind must be ok. Each failure message includes the argument dump, so it names the case that
// broke.
void expectAnswerShape(const std::string& name, const Json& args, const bridge::CallAnswer& answer)
{
    if (expectedAnswer(name) == Answer::trueOrError && !answer.ok)
    {
        EXPECT_FALSE(answer.error.empty()) << name << " " << args.dump();
        return;
    }
    // ASSERT leaves only this helper, so the caller's loop goes on to the next case after a
    // failure.
    ASSERT_TRUE(answer.ok) << name << " " << args.dump() << ": " << answer.error;
    switch (expectedAnswer(name))
    {
    case Answer::alwaysTrue:
    // Falls through: a trueOrError function that did succeed must answer exactly true.
    case Answer::trueOrError:
        EXPECT_EQ(answer.value, Json(true)) << name << " " << args.dump();
        break;
    case Answer::boolean:
        EXPECT_TRUE(answer.value.is_boolean()) << name << " " << args.dump();
        break;
    case Answer::jsonText:
        ASSERT_TRUE(answer.value.is_string()) << name << " " << args.dump();
        EXPECT_TRUE(Json::accept(answer.value.get<std::string>())) << name << " " << args.dump();
        break;
    case Answer::object:
        EXPECT_TRUE(answer.value.is_object()) << name << " " << args.dump();
        break;
    }
}

class BridgeFunctionTable : public BridgeFixture
{
};
} // namespace

TEST_F(BridgeFunctionTable, NamesInRegistrationOrder)
{
    // Vector equality checks both the set of names and their registration order.
    EXPECT_EQ(bridge->router().functionNames(), kFunctionOrder);
}

TEST_F(BridgeFunctionTable, EveryFunctionAnswersExactlyOnceWhateverItsArguments)
{
    RecordingWindow window;
    // The whole table runs twice: once with no window chrome, so chrome-dependent calls such as
    // getNativeChromeMetrics and requestWindowSize must still answer, and once with the recording
    // window. That is 45 functions × 21 cases × 2 = 1890 calls. Each call must answer exactly
    // once, and the expected shape does not depend on what earlier calls started.
    for (const bool withWindow : {false, true})
    {
        bridge->setWindowChrome(withWindow ? &window : nullptr);
        for (const auto& name : kFunctionOrder)
            for (const auto& args : argumentCases())
                expectAnswerShape(name, args, call(name, args));
    }
    // Imports of paths that do not exist, checks against a closed port and the rest leave nothing
    // running behind.
    EXPECT_TRUE(waitUntilIdle());
}

TEST_F(BridgeFunctionTable, DeferredFunctionsAnswerInALaterTurn)
{
    for (const std::string name : {"previewProcess", "exportAll"})
    {
        // callLater returns before pumping, so a record already filled here would mean the
        // function answered inside the router call itself.
        const auto record = callLater(name, Json::array());
        EXPECT_FALSE(record->answered()) << name << " answered before its work ran";
        // Settling after the first answer runs whatever else was already posted, so a second
        // answer queued behind it would show up in answers.size().
        ASSERT_TRUE(MessageLoop::pumpUntil([&] { return record->answered(); }, 10s));
        settle();
        ASSERT_EQ(record->answers.size(), 1u);
        EXPECT_EQ(record->answer().value, Json(true));
    }
    // Feedback is opened in a later turn too, and answered with whether it opened.
    const auto feedback = callLater("sendFeedback", Json::array({"Bonjour"}));
    EXPECT_FALSE(feedback->answered());
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return feedback->answered(); }, 10s));
    settle();
    ASSERT_EQ(feedback->answers.size(), 1u);
    EXPECT_EQ(feedback->answer().value, Json(true));
    EXPECT_EQ(desktop.openedUrls.size(), 1u);
}

TEST_F(BridgeFunctionTable, DeferredCallsStillAnswerWhenTheBridgeIsGoneFirst)
{
    // The page is owed an answer even when the bridge is destroyed before the deferred turn: the
    // dropped work answers with an error instead of leaving the page's promise open forever.
    std::vector<std::shared_ptr<CallRecord>> records;
    for (const std::string name : {"previewProcess", "exportAll", "sendFeedback"})
        records.push_back(callLater(name, Json::array({"text"})));
    // The bridge is detached and destroyed before any loop turn runs, so each deferred turn finds
    // the bridge gone.
    bridge->attachTransport(nullptr);
    bridge.reset();
    ASSERT_TRUE(MessageLoop::pumpUntil(
        [&]
        { return std::all_of(records.begin(), records.end(), [](const auto& r) { return r->answered(); }); },
        10s));
    settle();
    for (const auto& record : records)
    {
        ASSERT_EQ(record->answers.size(), 1u);
        // Every deferred call still gets exactly one answer, and it is an error rather than true.
        EXPECT_FALSE(record->answer().ok);
    }
    EXPECT_TRUE(desktop.openedUrls.empty()) << "no mail is opened for a bridge that is gone";
}

TEST_F(BridgeFunctionTable, UnknownFunctionsAndNonArrayArgumentsGetAnError)
{
    // The error text must name the unknown function. An object in place of the argument array is
    // rejected, while null is taken as an empty list.
    const auto unknown = call("deleteEverything");
    EXPECT_FALSE(unknown.ok);
    EXPECT_NE(unknown.error.find("deleteEverything"), std::string::npos);
    EXPECT_FALSE(call("getAppState", Json::object()).ok);
    EXPECT_TRUE(call("getAppState", nullptr).ok) << "missing arguments count as none";
}

// ---- the busy guard ----

namespace
{
struct GuardCase
{
    std::string name;
    Json args;
};

// Each call changes something on an idle controller prepared by prepareForGuardCases().
std::vector<GuardCase> guardedCases()
{
    // Each argument is chosen to differ from the prepared state, so an idle call must change
    // something. -15.5 is the custom target that preparation adds, so removing it has an effect.
    // 12 differs from the prepared maxGainUpDb of 30. Indices 0 and 1 exist because two entries
    // are set. false differs from the default followSystemTheme of true.
    return {{"browseForFiles", Json::array()},
            {"browseOutputDirectory", Json::array()},
            {"clearBatch", Json::array()},
            {"analyzeAll", Json::array()},
            {"resetAdvancedSettings", Json::array()},
            {"setFollowSystemTheme", Json::array({false})},
            {"setUiLanguage", Json::array({"en"})},
            {"setLoudnessMode", Json::array({"lufs"})},
            {"addCustomTargetDb", Json::array({-14.5})},
            {"removeCustomTargetDb", Json::array({-15.5})},
            {"setDetentSlotDb", Json::array({0, -30})},
            {"applyDeliveryPreset", Json::array({"ebu"})},
            {"setGainMode", Json::array({"group"})},
            {"setEntryOffset", Json::array({0, 3})},
            {"setEntryExcluded", Json::array({1, true})},
            {"setExportFormat", Json::array({"flac", "24"})},
            {"setExportVerify", Json::array({"off"})},
            {"setSilenceThresholdDbfs", Json::array({-50})},
            {"setMaxGainUpDb", Json::array({12})},
            {"setMaxGainDownDb", Json::array({6})},
            {"setUseTruePeakForWarning", Json::array({false})},
            {"setPeakCeiling", Json::array({false, -2})},
            {"setNamingMode", Json::array({"suffix"})},
            {"setKeepMetadata", Json::array({false})}};
}

// Everything a guarded function could change: the document, the settings file, the pickers.
struct Observation
{
    // The whole state document as text, so any field change, including entry status, makes two
    // observations differ.
    std::string document;
    std::string settingsFile;
    // Pickers are counted separately because opening one need not change the document or the
    // settings.
    int filePicks = 0;
    int folderPicks = 0;
    // The defaulted comparison covers all four fields.
    bool operator==(const Observation&) const = default;
};

enum class BusyKind
{
    busyFlag,    // the controller's busy flag alone
    jobInFlight, // a job on the runner thread, busy flag already lowered
};

// Parameterised over the two ways the controller can be busy. Both must block the same functions.
class BridgeBusyGuard : public BridgeFixture, public ::testing::WithParamInterface<BusyKind>
{
protected:
    void SetUp() override
    {
        // Must be set before the base SetUp, because makeBridge builds the controller, and whether
        // job bodies are held is decided then.
        heldJobs = true;
        BridgeFixture::SetUp();
    }

    void prepareForGuardCases()
    {
        // Settings are copied, edited and written back whole. The values are chosen so that the
        // guarded cases' arguments differ from them.
        auto s = controller->settings();
        s.maxGainUpDb = 30.0f;
        s.customTargetsRms = {-15.5f};
        s.outputDirectory = dir.path();
        controller->updateSettings(s, false);
        setEntries({entry("/nowhere/a.wav"), entry("/nowhere/b.wav")});
        // The picked folder must exist on disk before browseOutputDirectory can store it as the
        // output directory.
        desktop.folderToPick = dir.path() / "picked";
        std::filesystem::create_directories(*desktop.folderToPick);
        // Lets the pushes caused by this preparation land before anything is observed.
        settle();
    }

    Observation observe()
    {
        // Settles first, so work posted by the call just made is part of the observation.
        settle();
        return {appState().dump(), settingsFileText(), desktop.filePicks, desktop.folderPicks};
    }

    void becomeBusy()
    {
        if (GetParam() == BusyKind::busyFlag)
        {
            controller->setBusy(true);
        }
        else
        {
            // With held jobs, the analysis stays on the runner thread. The busy flag is then
            // lowered and pumped until it reads false, so isBusy() below can only be true because
            // a job is active.
            controller->startAnalyzeJob(false);
            ASSERT_TRUE(controller->jobRunner()->jobActive());
            controller->setBusy(false);
            ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !controller->busyFlag(); }, 5s));
        }
        ASSERT_TRUE(controller->isBusy());
    }

    void becomeIdle()
    {
        // Cancelling frees a held job even though releaseJobs stays false.
        if (GetParam() == BusyKind::busyFlag)
            controller->setBusy(false);
        else
            controller->cancelJob();
        ASSERT_TRUE(waitUntilIdle());
    }
};
} // namespace

TEST_P(BridgeBusyGuard, GuardedFunctionsDoNothingWhileBusyButActWhenIdle)
{
    for (const auto& c : guardedCases())
    {
        SCOPED_TRACE(c.name);
        // Every case starts from the default settings, not from what the case before it saved.
        destroyBridge();
        std::filesystem::remove(settingsFile());
        makeBridge();
        prepareForGuardCases();
        becomeBusy();
        const auto beforeBusy = observe();
        // Guarded functions still answer in their normal shape while busy; they only skip the
        // work.
        expectAnswerShape(c.name, c.args, call(c.name, c.args));
        EXPECT_EQ(observe(), beforeBusy) << c.name << " acted while busy";

        becomeIdle();
        const auto beforeIdle = observe();
        expectAnswerShape(c.name, c.args, call(c.name, c.args));
        // Without this check, a case whose arguments changed nothing would pass the busy half
        // vacuously.
        EXPECT_NE(observe(), beforeIdle)
            << c.name << " did nothing when idle, so the first half proves nothing";
    }
}

TEST_P(BridgeBusyGuard, UnguardedFunctionsStillActWhileBusy)
{
    RecordingWindow window;
    bridge->setWindowChrome(&window);
    prepareForGuardCases();
    becomeBusy();
    // Cleared after becoming busy, so the hook and event counts below come only from the unguarded
    // calls.
    page.messages.clear();

    const auto state = Json::parse(call("getAppState").value.get<std::string>());
    EXPECT_EQ(state["busy"], true);

    call("openExternalUrl", Json::array({"https://quorvale.example/help"}));
    EXPECT_EQ(desktop.openedUrls, std::vector<std::string>{"https://quorvale.example/help"});

    // The surrounding spaces are trimmed before the text reaches the clipboard.
    EXPECT_EQ(call("sendFeedback", Json::array({"  busy but listening  "})).value, Json(true));
    EXPECT_EQ(desktop.clipboardText(), "busy but listening");

    call("skipUpdateVersion", Json::array({"v3.1.4"}));
    // The leading "v" is dropped from the stored version, and the file ends with CRLF.
    EXPECT_EQ(readFile(prefsFile()), "{\"skippedVersion\":\"3.1.4\"}\r\n");

    EXPECT_EQ(call("revealOutputFolder").value, Json(true));
    EXPECT_EQ(desktop.revealed.size(), 1u);

    call("requestWindowSize", Json::array({1000, 600}));
    EXPECT_EQ(window.sizes.size(), 1u);

    // The theme functions leave the settings alone while busy but still bring the chrome in step.
    const auto settingsBefore = settingsFileText();
    call("setUiTheme", Json::array({"dark"}));
    call("setFollowSystemTheme", Json::array({false}));
    EXPECT_EQ(settingsFileText(), settingsBefore);
    // Two theme calls give two chrome hooks, even though neither changed the settings file.
    EXPECT_EQ(page.hooks("__quorvaleApplyNativeChromeMetrics").size(), 2u);

    call("stopPreview");
    EXPECT_FALSE(page.events("previewTransport").empty());
}

// The name generator gives each instance a readable suffix, BusyFlag or JobInFlight, instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Busy, BridgeBusyGuard, ::testing::Values(BusyKind::busyFlag, BusyKind::jobInFlight),
                         [](const auto& param) {
                             return param.param == BusyKind::busyFlag ? std::string("BusyFlag")
                                                                      : std::string("JobInFlight");
                         });
