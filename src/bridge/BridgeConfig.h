#pragma once

#include <string>

namespace quorvale::bridge
{

// The application's version string (the build's project version, "0.8.3").
std::string applicationVersion();

// Where feedback mail goes; chosen at build time (CMake cache variable QUORVALE_FEEDBACK_ADDRESS).
std::string feedbackAddress();

} // namespace quorvale::bridge
