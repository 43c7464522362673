/*
 * Turns feedback text into a mailto URL and opens it. chooseFeedbackMailUrl tries the full body
 * first, then ever shorter bodies with the clipboard note appended, then a URL with only a
 * subject. sendFeedback puts the whole trimmed text on the clipboard before that, so a shortened
 * mail still leaves the full text available. It then posts the opening to the message loop.
 */
#include "FeedbackMail.h"

#include "model/Text.h"

namespace quorvale::bridge
{
namespace
{
// Text shorter than this many code points is not cut again; the loop stops shortening.
constexpr std::size_t kStopCuttingBelow = 401;
constexpr int kMaxShorteningAttempts = 8;

bool usable(const std::string& url)
{
    return text::codePointCount(url) <= ExternalUrlPolicy::kMaxMailtoLength &&
           ExternalUrlPolicy::isAllowed(url);
}
} // namespace

std::string feedbackSubject(std::string_view version)
{
    std::string subject = "Quorvale Feedback";
    if (!version.empty())
    {
        subject += ' ';
        subject += version;
    }
    return subject;
}

std::string chooseFeedbackMailUrl(std::string_view text, std::string_view recipient, std::string_view subject)
{
    // Without an '@' in the recipient, no mailto URL can pass isAllowed's address check, so this
    // answers empty early.
    if (recipient.find('@') == std::string_view::npos)
        return {};
    if (auto url = ExternalUrlPolicy::makeMailtoUrl(recipient, subject, text); usable(url))
        return url;

    std::string current(text);
    for (int attempt = 0; attempt < kMaxShorteningAttempts; ++attempt)
    {
        auto url = ExternalUrlPolicy::makeMailtoUrl(recipient, subject,
                                                    current + std::string(kFeedbackClipboardNote));
        if (usable(url))
            return url;
        const std::size_t length = text::codePointCount(current);
        if (length < kStopCuttingBelow)
            break;
        // Example: 3000 code points are cut to 2000, 1333, 888, 592 and then 394. The try after
        // that stops, since 394 < 401. Escaping makes each byte of a Chinese character three
        // characters in the URL, so long non-ASCII text shrinks fast.
        current = text::firstCodePoints(current, length * 2 / 3);
    }

    // Built by hand without "&body=", and still checked, since the subject alone could exceed the
    // limit.
    auto subjectOnly =
        "mailto:" + std::string(recipient) + "?subject=" + ExternalUrlPolicy::escapeForUrl(subject);
    return ExternalUrlPolicy::isAllowed(subjectOnly) ? subjectOnly : std::string();
}

void sendFeedback(std::string_view text, DesktopServices& desktop, const std::string& version,
                  const std::string& recipient, std::function<void(bool)> completion, AliveFlag alive,
                  ExternalUrlPolicy::Opener mailFallback)
{
    const std::string trimmed = text::trim(text);
    if (trimmed.empty())
    {
        if (completion)
            completion(false);
        return;
    }
    // The clipboard is set before any URL is built, so the text is kept there even when no URL can
    // be made.
    desktop.setClipboardText(trimmed);
    const std::string url = chooseFeedbackMailUrl(trimmed, text::trim(recipient), feedbackSubject(version));
    if (url.empty())
    {
        if (completion)
            completion(false);
        return;
    }
    // The lambda copies `url`, takes ownership of the completion and the fallback, and refers to
    // `desktop`, so sendFeedback returns before anything is opened.
    MessageLoop::post(
        alive,
        [url, &desktop, completion = std::move(completion), mailFallback = std::move(mailFallback)]
        {
            const bool opened = ExternalUrlPolicy::openIfAllowed(url, desktop, mailFallback);
            if (completion)
                completion(opened);
        });
}

} // namespace quorvale::bridge
