// The command functions: state, dialogs, import, preview render and export, batch, cancel, reveal,
// links, feedback, update preferences, window size and preview playback.

#include "WebAppBridgeFixture.h"
#include "model/Language.h"
#include "model/MessageLoop.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace quorvale;
using namespace quorvale::testing;
using bridge::Json;
using namespace std::chrono_literals;

namespace
{
// Counts the positions waveformIndices reports for a state document, so tests can tell a document
// that carries waveforms from one that does not.
int waveformsIn(const Json& document)
{
    return static_cast<int>(waveformIndices(document).size());
}

// Empty subclass, so these tests get their own suite name while sharing the fixture's bridge,
// controller, recording page and desktop stub.
class BridgeCommands : public BridgeFixture
{
};
} // namespace

// The first argument picks the answer's form. true, "true", 1 and "yes" give the light document
// with only busy, hasBatch and statusText. No argument, false, 0, "", null and "0" give the full
// multi-line document with settings and both entries' waveforms. A non-empty string other than "0"
// thus counts as true.
TEST_F(BridgeCommands, GetAppStateLightForTrueFullForFalsyValues)
{
    setEntries({entry("/a/one.wav"), entry("/a/two.wav")});

    for (const auto& light : {args({true}), args({"true"}), args({1}), args({"yes"})})
    {
        const auto answer = call("getAppState", light);
        ASSERT_TRUE(answer.value.is_string());
        const auto document = Json::parse(answer.value.get<std::string>());
        EXPECT_EQ(keysOf(document), (std::vector<std::string>{"busy", "hasBatch", "statusText"}))
            << light.dump();
        EXPECT_EQ(document["hasBatch"], true);
    }
    for (const auto& full :
         {Json::array(), args({false}), args({0}), args({""}), args({nullptr}), args({"0"})})
    {
        const auto answer = call("getAppState", full);
        const auto text = answer.value.get<std::string>();
        EXPECT_NE(text.find('\n'), std::string::npos) << "the multi-line form";
        const auto document = Json::parse(text);
        EXPECT_TRUE(document.contains("settings")) << full.dump();
        EXPECT_EQ(waveformsIn(document), 2) << full.dump();
    }
}

// The byte 0xE9 alone is not valid UTF-8. The answer must still be ok with U+FFFD in its place,
// and the push path must still deliver one appStateChanged event.
TEST_F(BridgeCommands, GetAppStateAnswersForFileNamesThatAreNotUtf8)
{
    // Linux file names are bytes; the page still gets a document, with U+FFFD for what is not text.
    setEntries({entry("/a/caf\xe9.wav")});
    const auto answer = call("getAppState");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(Json::parse(answer.value.get<std::string>())["entries"][0]["filename"], "caf\uFFFD.wav");
    controller->notifyStateChanged();
    settle();
    EXPECT_EQ(page.events("appStateChanged").size(), 1u);
}

// getAppState is called first, so a bridge that left out the waveforms the page already received
// would send a push without them. The push must still carry both.
TEST_F(BridgeCommands, GetAppStateLeavesTheWaveformsOfThePushesAlone)
{
    setEntries({entry("/a/one.wav"), entry("/a/two.wav")});
    appState();
    controller->notifyStateChanged();
    settle();
    const auto pushes = page.events("appStateChanged");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(waveformsIn(pushes[0]), 2) << "the page still needs the waveforms the call already carried";
}

// Blank paths are dropped and the rest trimmed; the trailing spaces after tones[0] must not stop
// the file from being found.
TEST_F(BridgeCommands, ImportPathsTakesTrimmedNonBlankPaths)
{
    const auto tones = writeTones(2);
    importAndWait({"", "   ", tones[0] + "   "});
    auto document = appState();
    ASSERT_EQ(document["entries"].size(), 1u);
    EXPECT_EQ(document["entries"][0]["filename"], "tone0.wav");

    // One string works as a list of one.
    ASSERT_TRUE(call("importPaths", args({"  " + tones[1] + "\t"})).ok);
    // importPaths answers before the import finishes, so the test waits for idle before counting
    // entries.
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(appState()["entries"].size(), 2u);
}

// Every argument shape without a usable path still answers true: an empty list, a number, a bool,
// an object, no argument, a blank string and a list of blanks. None of them may start a job or
// send a busy event.
TEST_F(BridgeCommands, ImportPathsWithNothingUsableImportsNothing)
{
    for (const auto& nothing : {args({Json::array()}), args({42}), args({true}), args({Json::object()}),
                                Json::array(), args({"   "}), args({Json::array({"", " "})})})
    {
        EXPECT_EQ(call("importPaths", nothing).value, Json(true));
        EXPECT_FALSE(controller->isBusy()) << nothing.dump() << " started an import";
    }
    EXPECT_TRUE(page.events("appBusyChanged").empty());
}

// Both the answer and the picker call happen inside the router call itself; the import of the
// picked file starts on a later loop turn, so the test pumps until the controller turns busy. The
// picker must allow folders and several files, and each pattern must be "*.ext" and listed once.
TEST_F(BridgeCommands, BrowseForFilesOffersTheImportPatternsAndImportsTheChoice)
{
    desktop.filesToPick = writeTones(1);
    const auto record = callLater("browseForFiles", Json::array());
    EXPECT_TRUE(record->answered()) << "answered before the user chooses";
    EXPECT_EQ(desktop.filePicks, 1);
    EXPECT_EQ(desktop.lastFilePick.title, "浏览文件…");
    EXPECT_TRUE(desktop.lastFilePick.allowFolders);
    EXPECT_TRUE(desktop.lastFilePick.allowMultiple);
    const auto& patterns = desktop.lastFilePick.patterns;
    EXPECT_NE(std::find(patterns.begin(), patterns.end(), "*.wav"), patterns.end());
    EXPECT_NE(std::find(patterns.begin(), patterns.end(), "*.m4a"), patterns.end());
    for (const auto& p : patterns)
    {
        EXPECT_EQ(p.rfind("*.", 0), 0u) << p;
        EXPECT_EQ(std::count(patterns.begin(), patterns.end(), p), 1) << p;
    }
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return controller->isBusy(); }, 5s)) << "the choice is imported";
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(appState()["entries"].size(), 1u);

    // The picker title follows the language current at call time; TearDown sets the language back
    // for later tests.
    setCurrentLanguage(UiLanguage::english);
    call("browseForFiles");
    EXPECT_EQ(desktop.lastFilePick.title, "Browse files…");
}

// An empty drop does nothing. A drop while busy is refused, not queued, since no entries appear
// after busy ends. A drop while idle starts the import at once, as busy is already true before any
// pumping.
TEST_F(BridgeCommands, DroppedPathsAreImportedUnlessBusyOrEmpty)
{
    const auto tones = writeTones(2);
    bridge->importPathsFromDrag({});
    EXPECT_FALSE(controller->isBusy());

    controller->setBusy(true);
    bridge->importPathsFromDrag(tones);
    controller->setBusy(false);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(appState()["entries"].size(), 0u) << "a drop while busy is refused";

    bridge->importPathsFromDrag(tones);
    EXPECT_TRUE(controller->isBusy());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(appState()["entries"].size(), 2u);
}

// The call answers true at once, but the setting changes on a later loop turn, hence the pump
// until outputDirectory matches.
TEST_F(BridgeCommands, BrowseOutputDirectoryStoresThePickedFolder)
{
    desktop.folderToPick = dir / "out";
    std::filesystem::create_directories(*desktop.folderToPick);
    EXPECT_EQ(call("browseOutputDirectory").value, Json(true));
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return settings().outputDirectory == dir / "out"; }, 5s));
    EXPECT_EQ(appState()["settings"]["outputDirectory"], (dir / "out").string());
}

// Order matters. revealExportReport answers false before any export, and exportAll before
// previewProcess answers true but produces no lastExport. After a preview, the export writes both
// files and one report, which is then revealed. revealOutputFolder shows this batch's own
// subfolder inside the chosen output folder.
TEST_F(BridgeCommands, PreviewProcessThenExportAllThenRevealTheReport)
{
    importAndWait(writeTones(2));
    ASSERT_EQ(appState()["entries"].size(), 2u);

    EXPECT_EQ(call("revealExportReport").value, Json(false)) << "no export yet";
    EXPECT_EQ(call("exportAll").value, Json(true));
    EXPECT_TRUE(waitUntilIdle());
    EXPECT_FALSE(appState().contains("lastExport")) << "an export needs a preview first";

    EXPECT_EQ(call("previewProcess").value, Json(true));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(appState()["batchPreviewed"], true);

    EXPECT_EQ(call("exportAll").value, Json(true));
    ASSERT_TRUE(waitUntilIdle());
    const auto document = appState();
    ASSERT_TRUE(document.contains("lastExport")) << document.dump(2);
    EXPECT_EQ(document["lastExport"]["exported"], 2);
    ASSERT_EQ(document["lastExport"]["reportFiles"].size(), 1u);
    const std::string report = document["lastExport"]["reportFiles"][0];
    EXPECT_TRUE(std::filesystem::is_regular_file(report));

    EXPECT_EQ(call("revealExportReport").value, Json(true));
    ASSERT_EQ(desktop.revealed.size(), 1u);
    EXPECT_EQ(desktop.revealed[0], report);

    // The output folder shown is the one this batch was exported into, inside the chosen folder.
    EXPECT_EQ(call("revealOutputFolder").value, Json(true));
    ASSERT_EQ(desktop.revealed.size(), 2u);
    const auto shown = desktop.revealed[1];
    EXPECT_EQ(shown.parent_path(),
              std::filesystem::path(document["lastExport"]["outputDirectory"].get<std::string>()));
    EXPECT_EQ(shown.filename(), "audio_leveled_-18.0RMS");
    EXPECT_TRUE(std::filesystem::is_directory(shown));
}

// withReport writes lastExport directly under the controller's lock. The first listed report is
// revealed only in a valid export, and only if it is a non-empty path to an existing regular file.
// In the last case a second listed report that does not exist does not matter, and only the first
// is revealed.
TEST_F(BridgeCommands, RevealExportReportNeedsAnExistingReportFile)
{
    setEntries({entry("/a/one.wav")});
    const auto folder = dir / "reports";
    std::filesystem::create_directories(folder);
    writeFile(folder / "report.csv", "x");
    const auto withReport = [&](std::vector<std::string> files, bool valid)
    {
        std::lock_guard guard(controller->lock);
        controller->lastExport = ExportSummary{};
        controller->lastExport.valid = valid;
        controller->lastExport.reportFiles = std::move(files);
    };

    withReport({}, true); // an export that wrote no report
    EXPECT_EQ(call("revealExportReport").value, Json(false));
    withReport({(folder / "report.csv").string()}, false); // no valid export
    EXPECT_EQ(call("revealExportReport").value, Json(false));
    withReport({(folder / "gone.csv").string()}, true);
    EXPECT_EQ(call("revealExportReport").value, Json(false));
    withReport({folder.string()}, true); // a folder is not a report
    EXPECT_EQ(call("revealExportReport").value, Json(false));
    withReport({""}, true);
    EXPECT_EQ(call("revealExportReport").value, Json(false));
    EXPECT_TRUE(desktop.revealed.empty());

    withReport({(folder / "report.csv").string(), (folder / "second.csv").string()}, true);
    EXPECT_EQ(call("revealExportReport").value, Json(true));
    EXPECT_EQ(desktop.revealed, std::vector<std::filesystem::path>{folder / "report.csv"});
}

// A configured output folder that does not exist answers false and reveals nothing; once it
// exists, exactly that folder is revealed.
TEST_F(BridgeCommands, RevealOutputFolderOnlyForAnExistingFolder)
{
    auto s = settings();
    s.outputDirectory = dir / "missing";
    controller->updateSettings(s, false);
    EXPECT_EQ(call("revealOutputFolder").value, Json(false));
    EXPECT_TRUE(desktop.revealed.empty());

    s.outputDirectory = dir / "out";
    std::filesystem::create_directories(s.outputDirectory);
    controller->updateSettings(s, false);
    EXPECT_EQ(call("revealOutputFolder").value, Json(true));
    EXPECT_EQ(desktop.revealed, std::vector<std::filesystem::path>{dir / "out"});
}

// Every batch-related field is set by hand, then clearBatch must reset all of them. importFolder
// is not in the state document, so it is read directly under the lock. The status text becomes the
// idle prompt in Chinese, the language the fixture restores after each test.
TEST_F(BridgeCommands, ClearBatchEmptiesEverything)
{
    setEntries({entry("/a/one.wav"), entry("/a/two.wav")});
    {
        std::lock_guard guard(controller->lock);
        controller->importFolder = "/a";
        controller->lastExport.valid = true;
        controller->batchPreviewed = controller->readyForExport = true;
    }
    EXPECT_EQ(call("clearBatch").value, Json(true));
    const auto document = appState();
    EXPECT_EQ(document["entries"], Json::array());
    EXPECT_EQ(document["hasBatch"], false);
    EXPECT_FALSE(document.contains("lastExport"));
    EXPECT_EQ(document["batchPreviewed"], false);
    EXPECT_EQ(document["exportReady"], false);
    EXPECT_EQ(document["statusText"], "拖入素材开始");
    std::lock_guard guard(controller->lock);
    EXPECT_TRUE(controller->importFolder.empty());
}

// An entry marked processing while no job runs is left alone. cancelJob answers true, the dumped
// document is unchanged, and no message goes to the page.
TEST_F(BridgeCommands, CancelJobWhileIdleChangesNothing)
{
    setEntries({entry("/a/one.wav", EntryStatus::processing)});
    page.messages.clear();
    const auto before = appState().dump();
    EXPECT_EQ(call("cancelJob").value, Json(true));
    EXPECT_EQ(appState().dump(), before);
    EXPECT_TRUE(page.messages.empty()) << "nothing to tell the page";
}

// With heldJobs the dispatcher spins until released or stopped, so analyzeAll keeps a job active
// while cancel is tested. Cancel must give a warning status in the current language and clear the
// job kind and cancellability. Only processing entries return to analyzed, with an empty message,
// and the held job must then end by itself through shouldStop.
TEST_F(BridgeCommands, CancelJobDuringAJobReturnsProcessingEntriesToAnalyzed)
{
    for (const auto& [language, cancelled] :
         {std::pair{UiLanguage::english, "Cancelled"}, std::pair{UiLanguage::chinese, "已取消"}})
    {
        heldJobs = true;
        // makeBridge reads heldJobs while building the controller, so the flag is set first, and
        // each language round gets a fresh controller.
        makeBridge();
        setCurrentLanguage(language);
        auto processing = entry("/a/two.wav", EntryStatus::processing);
        processing.statusMessage = "rendering";
        setEntries({entry("/a/one.wav"), entry("/a/three.wav", EntryStatus::failed)});
        EXPECT_EQ(call("analyzeAll").value, Json(true));
        ASSERT_TRUE(controller->jobRunner()->jobActive());
        {
            // What a preview or export in flight does to the entries it works on.
            std::lock_guard guard(controller->lock);
            // The processing entry is inserted by hand at position 1, between an analyzed entry
            // and a failed one, so the check at index 2 shows failed entries stay failed.
            controller->entries.insert(controller->entries.begin() + 1, processing);
        }
        EXPECT_EQ(call("cancelJob").value, Json(true));
        const auto document = appState();
        EXPECT_EQ(document["statusText"], cancelled);
        EXPECT_EQ(document["statusLevel"], "warning");
        EXPECT_EQ(document["jobKind"], "none");
        EXPECT_EQ(document["cancellable"], false);
        EXPECT_EQ(document["entries"][1]["status"], "analyzed");
        EXPECT_EQ(document["entries"][1]["statusMessage"], "");
        EXPECT_EQ(document["entries"][2]["status"], "failed") << "only entries in processing go back";
        EXPECT_TRUE(waitUntilIdle()) << "the held job stops and the busy time ends";
    }
}

// Each refused input still answers true, so the check is that nothing was opened and the mail
// fallback was not used either. Refused inputs are other schemes, https with no host, a bare host,
// blanks, a 2,055-character https URL, "mailto:nobody", a number and no argument.
TEST_F(BridgeCommands, OpenExternalUrlOpensOnlyAllowedUrls)
{
    for (const std::string& url :
         std::vector<std::string>{"file:///etc/passwd", "javascript:alert(1)", "ftp://quorvale.example/x",
                                  "https:///no-host", "mailto:nobody", "", "   ", "quorvale.example",
                                  "https://quorvale.example/" + std::string(2030, 'a')})
        EXPECT_EQ(call("openExternalUrl", args({url})).value, Json(true)) << url;
    EXPECT_EQ(call("openExternalUrl", args({42})).value, Json(true));
    EXPECT_EQ(call("openExternalUrl").value, Json(true));
    EXPECT_TRUE(desktop.openedUrls.empty());
    EXPECT_TRUE(mailFallbackUrls.empty());

    // Accepted URLs are trimmed before opening, and the scheme is matched regardless of case, so
    // "MAILTO:" passes unchanged.
    call("openExternalUrl", args({"  https://quorvale.example/help  "}));
    call("openExternalUrl", args({"MAILTO:someone@quorvale.example"}));
    EXPECT_EQ(desktop.openedUrls,
              (std::vector<std::string>{"https://quorvale.example/help", "MAILTO:someone@quorvale.example"}));
}

// Blank, whitespace-only, null or missing text answers false. The clipboardWrites count shows
// nothing was written at all, not merely the same text written back.
TEST_F(BridgeCommands, SendFeedbackPutsTheTextOnTheClipboardAndOpensAMail)
{
    desktop.setClipboardText("kept");
    const int writesBefore = desktop.clipboardWrites;
    for (const auto& blank : {args({""}), args({"  \n\t "}), Json::array(), args({nullptr})})
        EXPECT_EQ(call("sendFeedback", blank).value, Json(false)) << blank.dump();
    EXPECT_EQ(desktop.clipboardWrites, writesBefore);
    EXPECT_EQ(desktop.clipboardText(), "kept");
    EXPECT_TRUE(desktop.openedUrls.empty());

    // Real text is trimmed and put on the clipboard, then a mail link is opened whose body is that
    // text percent-encoded: spaces become %20 and "&" becomes %26.
    EXPECT_EQ(call("sendFeedback", args({"  Loud & clear  "})).value, Json(true));
    EXPECT_EQ(desktop.clipboardText(), "Loud & clear");
    ASSERT_EQ(desktop.openedUrls.size(), 1u);
    EXPECT_EQ(desktop.openedUrls[0],
              "mailto:feedback@quorvale.example?subject=Quorvale%20Feedback%200.8.3&body=Loud%20%26%20clear");
}

// The preferences folder does not exist beforehand, so skipUpdateVersion must create it. A leading
// "v" and surrounding spaces are stripped, and a number argument is stored as its decimal text.
// The file holds compact JSON ending in CRLF.
TEST_F(BridgeCommands, SkipUpdateVersionWritesThePreferencesFile)
{
    ASSERT_FALSE(std::filesystem::exists(prefsFile().parent_path()));
    EXPECT_EQ(call("skipUpdateVersion", args({"  v2.4.1 "})).value, Json(true));
    EXPECT_EQ(readFile(prefsFile()), "{\"skippedVersion\":\"2.4.1\"}\r\n");
    EXPECT_EQ(bridge->updates().skippedVersion(), "2.4.1");

    call("skipUpdateVersion", args({3}));
    EXPECT_EQ(readFile(prefsFile()), "{\"skippedVersion\":\"3\"}\r\n");

    // A new bridge (the next run) reads the choice back.
    makeBridge();
    EXPECT_EQ(bridge->updates().skippedVersion(), "3");
}

// With no window the metrics answer 28 for the title bar inset and zeros for the rest. With a
// RecordingWindow attached, every value comes from the window.
TEST_F(BridgeCommands, ChromeMetricsWithAndWithoutAWindow)
{
    const auto without = call("getNativeChromeMetrics").value;
    EXPECT_EQ(without.dump(),
              R"({"titleBarInset":28,"windowChromeHeight":0,"workAreaWidth":0,"workAreaHeight":0})");

    RecordingWindow window;
    bridge->setWindowChrome(&window);
    const auto with = call("getNativeChromeMetrics").value;
    EXPECT_EQ(with.dump(),
              R"({"titleBarInset":36,"windowChromeHeight":28,"workAreaWidth":1600,"workAreaHeight":1000})");
}

// A size needs both width and height. Strings are parsed and fractions cut, so "900.9" gives 900.
// A third argument sets animation; without one it is on with 280 ms. A fourth sets the duration,
// where -5 becomes 0 and 1000.7 becomes 1000. Requests within 2 pixels of the last applied size,
// sizes below one pixel, and non-numbers are ignored.
TEST_F(BridgeCommands, RequestWindowSizeNeedsAWindowTwoArgumentsAndANewSize)
{
    call("requestWindowSize", args({1120, 682}));
    EXPECT_TRUE(page.events("windowResizeFinished").empty()) << "no window, nothing happens";

    RecordingWindow window;
    bridge->setWindowChrome(&window);
    call("requestWindowSize", args({1120}));
    EXPECT_TRUE(window.sizes.empty()) << "one argument is not a size";

    call("requestWindowSize", args({1120, 682}));
    call("requestWindowSize", args({1121, 681})); // within 2 pixels: the same request
    call("requestWindowSize", args({"900.9", "600", false, -5}));
    call("requestWindowSize", args({0, 600}));       // below one pixel: ignored
    call("requestWindowSize", args({"nan", "inf"})); // no size at all
    call("requestWindowSize", args({800, 500, "0", 1000.7}));
    ASSERT_EQ(window.sizes.size(), 3u);
    EXPECT_EQ(window.sizes[0].width, 1120);
    EXPECT_EQ(window.sizes[0].height, 682);
    EXPECT_TRUE(window.sizes[0].animate);
    EXPECT_EQ(window.sizes[0].durationMs, 280);
    EXPECT_EQ(window.sizes[1].width, 900);
    EXPECT_EQ(window.sizes[1].height, 600);
    EXPECT_FALSE(window.sizes[1].animate);
    EXPECT_EQ(window.sizes[1].durationMs, 0) << "a negative duration counts as 0";
    EXPECT_FALSE(window.sizes[2].animate);
    EXPECT_EQ(window.sizes[2].durationMs, 1000);
    // RecordingWindow calls `finished` at once, so each of the three applied sizes yields one
    // windowResizeFinished event carrying true.
    EXPECT_EQ(page.events("windowResizeFinished"), std::vector<Json>(3, Json(true)));

    // Going back to an earlier size is a new request.
    call("requestWindowSize", args({1120, 682}));
    EXPECT_EQ(window.sizes.size(), 4u);
}

// A silent track cannot be previewed, so every function that names an entry answers false, whether
// the id is known or not. Pause and stop need no entry and answer true.
TEST_F(BridgeCommands, PreviewFunctionsWithoutAPlayableEntryAnswerFalse)
{
    setEntries({entry("/a/silent.wav")});
    {
        std::lock_guard guard(controller->lock);
        controller->entries[0].isSilentTrack = true;
    }
    EXPECT_EQ(call("playPreview", args({"0"})).value, Json(false));
    EXPECT_EQ(call("playPreview", args({"7", "after"})).value, Json(false));
    EXPECT_EQ(call("seekPreview", args({"0", 0.5})).value, Json(false));
    EXPECT_EQ(call("setPreviewLane", args({"0", "after"})).value, Json(false));
    EXPECT_EQ(call("pausePreview").value, Json(true)) << "an engine exists";
    EXPECT_EQ(call("stopPreview").value, Json(true));
}

// Needs the test sound server and is skipped unless PULSE_SERVER is set. A seek makes the entry
// current at that position. A stop with false keeps the entry and position, while a plain stop
// rewinds to no entry at 0 and sends a previewTransport event describing that empty state.
TEST_F(BridgeCommands, StopPreviewRewindsUnlessToldNot)
{
    if (std::getenv("PULSE_SERVER") == nullptr)
        GTEST_SKIP() << "no test sound server (scripts/test starts one)";
    importAndWait(writeTones(1));
    ASSERT_EQ(call("seekPreview", args({"0", 0.5})).value, Json(true));
    auto state = controller->preview()->state();
    EXPECT_EQ(state.entryId, "0");
    EXPECT_NEAR(state.position, 0.5f, 0.01f);

    EXPECT_EQ(call("stopPreview", args({false})).value, Json(true));
    state = controller->preview()->state();
    EXPECT_EQ(state.entryId, "0") << "a stop without rewinding keeps the entry";
    EXPECT_NEAR(state.position, 0.5f, 0.01f);

    EXPECT_EQ(call("stopPreview").value, Json(true));
    state = controller->preview()->state();
    EXPECT_EQ(state.entryId, "");
    EXPECT_EQ(state.position, 0.0f);
    const auto transport = page.events("previewTransport");
    ASSERT_FALSE(transport.empty());
    EXPECT_EQ(transport.back(),
              Json::parse(R"({"id":"","lane":"before","playing":false,"position":0.0,"lengthSeconds":0.0})"));
}
