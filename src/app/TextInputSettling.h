#pragma once

#include <gtk/gtk.h>
#include <vector>

namespace quorvale::app
{

// Before the windows go: every widget that could hold an unfinished input-method composition (the
// focused widget of each window and its ancestors, up to 32 of them) has its composition discarded
// and its input method told it lost the focus; then the focus is dropped and the windows hidden, so
// no half-typed text is committed into a page that is being torn down. Message thread only.
void settleTextInputAndHide(const std::vector<GtkWindow*>& windows);

} // namespace quorvale::app
