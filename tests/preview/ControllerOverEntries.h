#pragma once

#include "model/MessageLoop.h"
#include "preview/PreviewController.h"
#include "preview/PreviewEntryId.h"

#include <vector>

namespace quorvale::testing
{

// The ways a preview controller reaches its batch, for a test that holds the batch as a plain list.

// Finds entries by index, as the page sends them. `entries` must outlive the controller.
inline PreviewController::FindEntry findIn(const std::vector<FileEntry>& entries)
{
    return [&entries](const std::string& id, FileEntry& out)
    {
        const auto index = previewEntryIndex(id, entries.size());
        if (index)
            out = entries[*index];
        return index.has_value();
    };
}

inline void postToLoop(std::function<void()> task)
{
    MessageLoop::post(std::move(task));
}

} // namespace quorvale::testing
