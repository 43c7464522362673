#pragma once

#include <string>

namespace quorvale::update
{

// One release as the feeds describe it.
struct UpdateInfo
{
    std::string version;      // normalised ("1.2.0", never with a leading "v"); never empty when delivered
    std::string releaseNotes; // plain display text, at most 600 code points plus "..."; may be empty
    std::string downloadUrl;  // always on the product's web site domain when delivered
};

// The outcome of one check.
struct UpdateCheckResult
{
    bool succeeded = false;       // some feed answered with a usable release
    bool updateAvailable = false; // that release is newer than the running version
    UpdateInfo info;              // filled when `succeeded`, empty strings otherwise
};

} // namespace quorvale::update
