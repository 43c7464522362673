/*
 * Returns the version string and feedback address fixed into the build as the preprocessor macros
 * QUORVALE_VERSION and QUORVALE_FEEDBACK_ADDRESS.
 */
#include "BridgeConfig.h"

namespace quorvale::bridge
{

std::string applicationVersion()
{
    return QUORVALE_VERSION;
}

std::string feedbackAddress()
{
    return QUORVALE_FEEDBACK_ADDRESS;
}

} // namespace quorvale::bridge
