/*
 * Tests sendFeedback and its helpers, which copy feedback text to the clipboard and open a mailto
 * link to the feedback address. The send helper calls sendFeedback, notes whether the answer came
 * during the call or later, and pumps the message loop up to five seconds for it. Expected URLs
 * are built with makeMailtoUrl and feedbackSubject, so the comparisons use the same escaping. Long
 * text is cut in steps, with a clipboard note appended, until the link fits 12000 characters; when
 * cutting stops without a fit, the link carries the subject only.
 */
#include "bridge/FeedbackMail.h"

#include "BridgeTestSupport.h"
#include "model/MessageLoop.h"
#include "model/Text.h"

#include <gtest/gtest.h>
#include <optional>

using namespace quorvale;
using namespace quorvale::bridge;
using namespace quorvale::testing;
using namespace std::chrono_literals;

namespace
{
const std::string kRecipient = "fb@quorvale.example";
const std::string kVersion = "0.8.3";

// Joins count copies of piece; with a one-character piece the result has count code points.
std::string repeat(std::string_view piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

struct Sent
{
    std::optional<bool> answer;
    // True when the answer callback ran before sendFeedback returned.
    bool answeredAtOnce = false;
};

Sent send(RecordingDesktopServices& desktop, const std::string& text,
          const std::string& recipient = kRecipient)
{
    Sent sent;
    // inCall is true only while sendFeedback runs, so the callback can tell an immediate answer
    // from a later one.
    bool inCall = true;
    sendFeedback(text, desktop, kVersion, recipient,
                 [&](bool opened)
                 {
                     sent.answer = opened;
                     sent.answeredAtOnce = inCall;
                 });
    inCall = false;
    // Gives up after five seconds and leaves answer empty for the test to catch.
    MessageLoop::pumpUntil([&] { return sent.answer.has_value(); }, 5s);
    return sent;
}

std::string mailWithBody(const std::string& recipient, const std::string& body)
{
    return ExternalUrlPolicy::makeMailtoUrl(recipient, feedbackSubject(kVersion), body);
}

std::string subjectOnly(const std::string& recipient)
{
    // The subject-only link has no body parameter at all.
    return "mailto:" + recipient + "?subject=" + ExternalUrlPolicy::escapeForUrl(feedbackSubject(kVersion));
}
} // namespace

TEST(FeedbackMail, SubjectCarriesTheVersionWhenThereIsOne)
{
    EXPECT_EQ(feedbackSubject("0.8.3"), "Quorvale Feedback 0.8.3");
    EXPECT_EQ(feedbackSubject(""), "Quorvale Feedback");
}

TEST(FeedbackMail, ShortFeedbackOpensInALaterTurnWithTheWholeText)
{
    RecordingDesktopServices desktop;
    // The blanks around the text are trimmed both on the clipboard and in the mail body.
    const auto sent = send(desktop, "  Great tool & thanks!\n ");
    ASSERT_TRUE(sent.answer);
    EXPECT_TRUE(*sent.answer);
    // Even a successful open answers in a later loop turn, not during the call.
    EXPECT_FALSE(sent.answeredAtOnce);
    EXPECT_EQ(desktop.clipboardText(), "Great tool & thanks!");
    EXPECT_EQ(desktop.openedUrls, std::vector<std::string>{mailWithBody(kRecipient, "Great tool & thanks!")});
}

TEST(FeedbackMail, ThreeThousandChineseCharactersAreCutTo888WithTheNote)
{
    RecordingDesktopServices desktop;
    const auto text = repeat("反", 3000);
    // The whole text and the cuts to 2000 and 1333 are too long (nine characters per escaped one).
    for (std::size_t length : {3000u, 2000u, 1333u})
        EXPECT_GT(mailWithBody(kRecipient,
                               text::firstCodePoints(text, length) + std::string(kFeedbackClipboardNote))
                      .size(),
                  12000u);
    // Each cut keeps two thirds, rounded down: 3000, 2000, 1333, then 888. At nine characters per
    // escaped 反, 888 give 7992, which fits together with the note.
    const auto sent = send(desktop, text);
    ASSERT_TRUE(sent.answer);
    EXPECT_TRUE(*sent.answer);
    EXPECT_EQ(desktop.openedUrls, std::vector<std::string>{mailWithBody(
                                      kRecipient, repeat("反", 888) + std::string(kFeedbackClipboardNote))});
    // The clipboard gets the whole text even though the link carries only part of it.
    EXPECT_EQ(text::codePointCount(desktop.clipboardText()), 3000u);
}

TEST(FeedbackMail, ThirtyThousandCharactersGiveTheSubjectOnly)
{
    RecordingDesktopServices desktop;
    // Text this long gives a link with the subject only, while the clipboard still holds all 30000
    // characters.
    const auto sent = send(desktop, repeat("反", 30000));
    ASSERT_TRUE(sent.answer);
    EXPECT_EQ(desktop.openedUrls, std::vector<std::string>{subjectOnly(kRecipient)});
    EXPECT_EQ(text::codePointCount(desktop.clipboardText()), 30000u);
}

TEST(FeedbackMail, CuttingStopsBelow401Characters)
{
    // A recipient so long that a body of 333 characters plus the note is one character too many (the
    // 500 characters are cut once, then no more), and a second one that leaves room for exactly it.
    const std::string text(500, 'a');
    const std::string note(kFeedbackClipboardNote);
    // The length of every part of the link except the recipient: the link built with "@" as
    // recipient, less that one character.
    const auto fixedLength = mailWithBody("@", text.substr(0, 333) + note).size() - 1;
    const auto recipientFor = [&](std::size_t total)
    {
        // A recipient of total - fixedLength characters ending in @ makes the link exactly total
        // characters long.
        return std::string(total - fixedLength - 1, 'r') + "@";
    };
    const auto tooLong = recipientFor(12001);
    ASSERT_EQ(mailWithBody(tooLong, text.substr(0, 333) + note).size(), 12001u);
    // The 500 characters are cut once to 333. At 12001 the link is one character over the limit,
    // and 333 is below 401, so no further cut follows and the link carries the subject only.
    EXPECT_EQ(chooseFeedbackMailUrl(text, tooLong, feedbackSubject(kVersion)), subjectOnly(tooLong));

    const auto fits = recipientFor(12000);
    // At exactly 12000 characters, the 333-character body with the note fits.
    EXPECT_EQ(chooseFeedbackMailUrl(text, fits, feedbackSubject(kVersion)),
              mailWithBody(fits, text.substr(0, 333) + note));
}

TEST(FeedbackMail, BlankTextOrNoAddressAnswersFalseAtOnce)
{
    RecordingDesktopServices desktop;
    // Blank text answers false during the call and writes nothing to the clipboard.
    const auto blank = send(desktop, " \n\t ");
    ASSERT_TRUE(blank.answer);
    EXPECT_FALSE(*blank.answer);
    EXPECT_TRUE(blank.answeredAtOnce);
    EXPECT_EQ(desktop.clipboardWrites, 0);

    // An address that fails the check still gets the text copied, but no link opens and the answer
    // comes at once.
    const auto noAddress = send(desktop, "hello", "  not-an-address ");
    ASSERT_TRUE(noAddress.answer);
    EXPECT_FALSE(*noAddress.answer);
    EXPECT_TRUE(noAddress.answeredAtOnce);
    EXPECT_EQ(desktop.clipboardText(), "hello");
    EXPECT_TRUE(desktop.openedUrls.empty());
}

TEST(FeedbackMail, MailFallbackDecidesWhenTheDesktopCannotOpen)
{
    RecordingDesktopServices desktop;
    desktop.openSucceeds = false;
    std::vector<std::string> fallback;
    std::optional<bool> answer;
    // With the desktop failing, the fallback opener receives the full mail link, and its true
    // becomes the answer.
    sendFeedback(
        "hi", desktop, kVersion, kRecipient, [&](bool opened) { answer = opened; }, nullptr,
        [&](const std::string& url)
        {
            fallback.push_back(url);
            return true;
        });
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return answer.has_value(); }, 5s));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(fallback, std::vector<std::string>{mailWithBody(kRecipient, "hi")});
}

TEST(FeedbackMail, NothingOpensOnceTheOwnerIsGone)
{
    RecordingDesktopServices desktop;
    // Clearing the flag before the loop runs skips both the later open and the answer.
    auto alive = makeAliveFlag();
    bool answered = false;
    sendFeedback(
        "hi", desktop, kVersion, kRecipient, [&](bool) { answered = true; }, alive);
    alive->store(false);
    MessageLoop::pumpFor(50ms);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(desktop.openedUrls.empty());
}
