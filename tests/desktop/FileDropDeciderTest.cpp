/*
 * Unit tests for FileDropDecider, which decides for each drag whether the web view's file-drop
 * guard takes it, and for pathsFromUriList, which picks local paths out of a URI list. No display
 * is used: each test calls motion, leave, settleLeave, drop and uriListReceived in the order a
 * toolkit would, with a pointer that stands for the drag and, where it matters, another for the
 * widget that holds it. Each answer tells whether the event is claimed, whether the drag's list
 * must be requested, and a status or finish value; the tests expect -1 while the list is unknown,
 * 1 for accepted and 0 for refused. A Recorder supplies the three callbacks and logs what they
 * saw.
 */
#include "desktop/FileDropDecider.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quorvale::desktop::detail
{
namespace
{

TEST(UriList, LocalPathsOnlyWithEscapesDecoded)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> paths;
    };
    // Only file URIs on no host or localhost, and plain absolute paths, give paths, with percent
    // escapes decoded; web links, other hosts, comment lines and blank lines give none.
    const Case cases[] = {
        {"CR LF lines, escaped space",
         "file:///tmp/a%20b.wav\r\nfile:///tmp/c.wav\r\n",
         {"/tmp/a b.wav", "/tmp/c.wav"}},
        {"LF only, no final line end", "file:///x/one.wav\nfile:///x/two.wav", {"/x/one.wav", "/x/two.wav"}},
        {"comment lines", "# dragged from the file manager\r\nfile:///x/k.wav\r\n", {"/x/k.wav"}},
        {"UTF-8 escapes", "file:///x/%E9%BC%93/%E5%BA%95%E9%BC%93.wav\r\n", {"/x/鼓/底鼓.wav"}},
        {"escaped percent and hash", "file:///x/100%25%20%23take.wav", {"/x/100% #take.wav"}},
        {"localhost", "file://localhost/x/a.wav", {"/x/a.wav"}},
        {"another host", "file://studio-nas/x/a.wav", {}},
        {"web links", "https://example.com/a.wav\r\nhttp://example.com/\r\n", {}},
        {"plain absolute path", "/x/plain path.wav\n", {"/x/plain path.wav"}},
        {"mixed", "https://example.com/\r\nfile:///x/a.wav\r\n", {"/x/a.wav"}},
        {"empty", "", {}},
        {"blank lines", "\r\n\r\n", {}},
    };
    // The case's label is printed with any failure.
    for (const auto& c : cases)
        EXPECT_EQ(pathsFromUriList(c.text), c.paths) << c.what;
}

// Records what the callbacks saw, in order.
struct Recorder
{
    // Returned by the acceptance callback on every call, so changing it mid-drag changes the next
    // answer.
    bool accept = true;
    std::vector<std::string> events;
    std::vector<std::vector<std::string>> asked;

    // The three callbacks, in order: whether the paths may be dropped, the drop itself, and the
    // highlight switched on or off.
    WebViewFileDropGuard::Callbacks callbacks()
    {
        return {[this](const std::vector<std::string>& paths)
                {
                    asked.push_back(paths);
                    return accept;
                },
                [this](const std::vector<std::string>& paths)
                {
                    std::string line = "drop";
                    for (const auto& p : paths)
                        line += " " + p;
                    events.push_back(line);
                },
                [this](bool on)
                {
                    events.push_back(on ? "highlight on" : "highlight off");
                }};
    }
};

// Two distinct objects, so a and b are distinct pointers; they stand only for the identity of two
// drags.
const int dragA = 0;
const int dragB = 0;
const void* const a = &dragA;
const void* const b = &dragB;
// Two file URIs with CR LF line ends; %20 decodes to a space, giving /s/Kick In.wav.
const std::string twoFiles = "file:///s/Kick%20In.wav\r\nfile:///s/Snare.wav\r\n";

TEST(FileDropDecider, AcceptedDragHighlightsThenDropsThePaths)
{
    Recorder r;
    FileDropDecider decider(r.callbacks());

    // The first motion is claimed and asks for the list, but the decider cannot answer until the
    // list arrives.
    auto first = decider.motion(a, true, false);
    EXPECT_TRUE(first.claimed);
    EXPECT_TRUE(first.requestData);
    EXPECT_EQ(first.status, -1) << "no answer before the list is known";
    EXPECT_TRUE(r.events.empty());

    auto data = decider.uriListReceived(a, twoFiles);
    EXPECT_TRUE(data.claimed);
    // The list holds accepted paths, so the answer is 1 and the highlight goes on.
    EXPECT_EQ(data.status, 1);
    EXPECT_TRUE(decider.highlighted());

    auto again = decider.motion(a, true, false);
    EXPECT_TRUE(again.claimed);
    // The list of this drag is kept, so a later motion answers from it without asking again.
    EXPECT_FALSE(again.requestData);
    EXPECT_EQ(again.status, 1);

    // GTK sends a leave right before the drop.
    EXPECT_TRUE(decider.leave(a).claimed);
    // The drop asks for the list again; the paths go to the drop callback only when it arrives,
    // finishing with 1.
    auto drop = decider.drop(a, true, false);
    EXPECT_TRUE(drop.claimed);
    EXPECT_TRUE(drop.requestData);
    auto done = decider.uriListReceived(a, twoFiles);
    EXPECT_TRUE(done.claimed);
    EXPECT_EQ(done.finish, 1);

    // The leave before the drop switches the highlight off, so the drop comes after highlight off.
    EXPECT_EQ(r.events, (std::vector<std::string>{"highlight on", "highlight off",
                                                  "drop /s/Kick In.wav /s/Snare.wav"}));
    ASSERT_FALSE(r.asked.empty());
    EXPECT_EQ(r.asked.back(), (std::vector<std::string>{"/s/Kick In.wav", "/s/Snare.wav"}));
    EXPECT_FALSE(decider.highlighted());
}

TEST(FileDropDecider, ALeaveCountsOnlyIfTheDragDoesNotComeBack)
{
    Recorder r;
    FileDropDecider decider(r.callbacks());
    decider.motion(a, true, false);
    decider.uriListReceived(a, twoFiles);
    // The pointer passes from the view onto the highlight, which forwards the drag: leave, then move.
    EXPECT_TRUE(decider.leave(a).claimed);
    // A motion of the same drag between the leave and settleLeave cancels the leave, so the
    // highlight stays.
    EXPECT_EQ(decider.motion(a, true, false).status, 1);
    decider.settleLeave(a);
    EXPECT_TRUE(decider.highlighted());
    // Out of the window for real: the leave settles and the highlight goes.
    decider.leave(a);
    decider.settleLeave(a);
    EXPECT_FALSE(decider.highlighted());
    // Back in again: the same drag is judged again without asking for its list.
    auto back = decider.motion(a, true, false);
    // The list of drag a was kept after the leave, so coming back does not ask for it again.
    EXPECT_FALSE(back.requestData);
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(r.events, (std::vector<std::string>{"highlight on", "highlight off", "highlight on"}));
}

TEST(FileDropDecider, HandingTheDragToTheHighlightAboveKeepsIt)
{
    Recorder r;
    FileDropDecider decider(r.callbacks());
    const int view = 0, highlight = 0;
    decider.motion(a, true, false, &view);
    decider.uriListReceived(a, twoFiles);
    // GTK moves the drag to the highlight now shown over the view, then tells the view it left.
    EXPECT_EQ(decider.motion(a, true, false, &highlight).status, 1);
    // The leave comes from the view while the highlight now holds the drag, so it does not end the
    // drag.
    EXPECT_TRUE(decider.leave(a, &view).claimed);
    decider.settleLeave(a);
    EXPECT_TRUE(decider.highlighted());
    // Dropped on the highlight: GTK's leave comes first, from the widget that holds the drag.
    decider.leave(a, &highlight);
    EXPECT_TRUE(decider.drop(a, true, false, &highlight).requestData);
    EXPECT_EQ(decider.uriListReceived(a, twoFiles).finish, 1);
    decider.settleLeave(a);
    EXPECT_EQ(r.events, (std::vector<std::string>{"highlight on", "highlight off",
                                                  "drop /s/Kick In.wav /s/Snare.wav"}));
}

TEST(FileDropDecider, RefusedDragGetsNoHighlightAndNoDrop)
{
    Recorder r;
    r.accept = false;
    FileDropDecider decider(r.callbacks());
    decider.motion(a, true, false);
    auto data = decider.uriListReceived(a, "file:///s/readme.txt\r\n");
    // Refused lists are claimed as well, so the page never gets the drag.
    EXPECT_TRUE(data.claimed) << "WebKit must not get the file list either";
    EXPECT_EQ(data.status, 0);
    EXPECT_EQ(decider.motion(a, true, false).status, 0);
    decider.leave(a);
    EXPECT_TRUE(decider.drop(a, true, false).claimed);
    auto done = decider.uriListReceived(a, "file:///s/readme.txt\r\n");
    EXPECT_EQ(done.finish, 0);
    EXPECT_TRUE(r.events.empty()) << r.events.front();
}

TEST(FileDropDecider, AJobStartingDuringTheDragWithdrawsTheHighlight)
{
    Recorder r;
    FileDropDecider decider(r.callbacks());
    decider.motion(a, true, false);
    decider.uriListReceived(a, twoFiles);
    r.accept = false;
    // The next motion asks the callback again, now refused: status 0 and the highlight goes off.
    EXPECT_EQ(decider.motion(a, true, false).status, 0);
    EXPECT_EQ(r.events, (std::vector<std::string>{"highlight on", "highlight off"}));
}

TEST(FileDropDecider, TextAndPageDragsAreLeftToThePage)
{
    Recorder r;
    FileDropDecider decider(r.callbacks());
    // A text drag offers no file list.
    auto text = decider.motion(a, false, false);
    EXPECT_FALSE(text.claimed);
    EXPECT_FALSE(text.requestData);
    EXPECT_FALSE(decider.leave(a).claimed);
    EXPECT_FALSE(decider.drop(a, false, false).claimed);
    EXPECT_FALSE(decider.uriListReceived(a, twoFiles).claimed);

    // A link dragged inside the page carries a URI list, but is the page's own.
    auto own = decider.motion(b, true, true);
    EXPECT_FALSE(own.claimed);
    EXPECT_FALSE(decider.drop(b, true, true).claimed);
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(r.asked.empty());
}

TEST(FileDropDecider, LinkListsAreHandedBackToThePage)
{
    Recorder r;
    FileDropDecider decider(r.callbacks());
    EXPECT_TRUE(decider.motion(a, true, false).requestData);
    auto data = decider.uriListReceived(a, "https://example.com/page\r\n");
    // A list without local paths answers 0, and from then on this drag is not claimed at all.
    EXPECT_EQ(data.status, 0);
    EXPECT_FALSE(decider.motion(a, true, false).claimed);
    EXPECT_FALSE(decider.drop(a, true, false).claimed);
    EXPECT_TRUE(r.events.empty());
}

TEST(FileDropDecider, ANewDragStartsAfresh)
{
    Recorder r;
    FileDropDecider decider(r.callbacks());
    decider.motion(a, true, false);
    decider.uriListReceived(a, twoFiles);
    // The first drag vanished without a leave (its source died); the next one is judged on its own.
    auto next = decider.motion(b, true, false);
    // A different drag pointer drops the old drag's state: the new one asks for its list, and the
    // highlight goes off.
    EXPECT_TRUE(next.requestData);
    EXPECT_FALSE(decider.highlighted());
    EXPECT_FALSE(decider.uriListReceived(a, twoFiles).claimed) << "late data of the old drag";
    EXPECT_EQ(r.events, (std::vector<std::string>{"highlight on", "highlight off"}));
}

TEST(FileDropDecider, DropWithoutCallbacksOrPathsIsRefused)
{
    // Empty callbacks refuse every list, both when hovering and on the drop.
    FileDropDecider decider(WebViewFileDropGuard::Callbacks{});
    decider.motion(a, true, false);
    EXPECT_EQ(decider.uriListReceived(a, twoFiles).status, 0);
    decider.drop(a, true, false);
    EXPECT_EQ(decider.uriListReceived(a, twoFiles).finish, 0);

    Recorder r;
    decider.setCallbacks(r.callbacks());
    // After setCallbacks, a drop whose list holds only a web link still finishes with 0, and no
    // callback reports anything.
    decider.drop(b, true, false);
    EXPECT_EQ(decider.uriListReceived(b, "https://example.com/\r\n").finish, 0);
    EXPECT_TRUE(r.events.empty());
}

} // namespace
} // namespace quorvale::desktop::detail
