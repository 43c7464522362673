#pragma once

#include "ExternalUrlPolicy.h"
#include "model/MessageLoop.h"

#include <functional>
#include <string>
#include <string_view>

namespace quorvale::bridge
{

// "Quorvale Feedback", followed by a space and `version` when it is not empty.
std::string feedbackSubject(std::string_view version);

// Appended (always in Chinese) to a body that had to be shortened: the full text is on the clipboard.
inline constexpr std::string_view kFeedbackClipboardNote = "\n\n完整内容已复制到剪贴板。";

// The mail URL for feedback `text` (already trimmed): the whole text when it fits; otherwise up to
// eight tries with the note appended, cutting the text to two thirds each time while it is at least
// 401 code points long; otherwise the subject alone. Empty when the recipient has no "@" or no
// allowed URL could be built.
std::string chooseFeedbackMailUrl(std::string_view text, std::string_view recipient,
                                  std::string_view subject);

// Message thread. The "sendFeedback" function: blank text answers false at once and leaves the
// clipboard alone. Otherwise the trimmed text goes on the clipboard, and, when a mail URL can be
// built, it is opened in a later message-loop turn and `completion` gets whether that worked; when
// none can be built, `completion` gets false at once. `desktop` must outlive that later turn, or
// `alive` (when given) must read false by then, in which case nothing is opened or answered.
void sendFeedback(std::string_view text, DesktopServices& desktop, const std::string& version,
                  const std::string& recipient, std::function<void(bool)> completion,
                  AliveFlag alive = nullptr,
                  ExternalUrlPolicy::Opener mailFallback = ExternalUrlPolicy::runXdgOpen);

} // namespace quorvale::bridge
