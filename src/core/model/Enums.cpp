/*
 * Maps each EntryStatus to a fixed lowercase name; pending and any value outside the listed cases
 * both yield "pending".
 */
#include "Enums.h"

namespace quorvale
{

std::string_view entryStatusName(EntryStatus status)
{
    switch (status)
    {
    case EntryStatus::analyzed:
        return "analyzed";
    case EntryStatus::warning:
        return "warning";
    case EntryStatus::skipped:
        return "skipped";
    case EntryStatus::processing:
        return "processing";
    case EntryStatus::done:
        return "done";
    case EntryStatus::failed:
        return "failed";
    case EntryStatus::pending:
        break;
    }
    return "pending";
}

} // namespace quorvale
