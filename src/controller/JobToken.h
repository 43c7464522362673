#pragma once

namespace quorvale
{

// The identity of one started job: the controller's job counter at the job's start (1, 2, 3, …).
// 0 means "no job". A token is current while it equals the counter; every start and every cancel
// moves the counter on, so results of superseded or cancelled jobs find their token stale.
struct JobToken
{
    int value = 0;
    friend bool operator==(JobToken, JobToken) = default;
};

// Severity of the status line.
enum class StatusLevel : int
{
    idle = 0,
    busy = 1,
    warning = 2,
    error = 3,
};

// The job the status line and progress counters describe.
enum class JobKind : int
{
    none = 0,
    import = 1,
    analyze = 2,
    preview = 3,
    exportFiles = 4,
};

} // namespace quorvale
