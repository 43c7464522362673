/*
 * Applies FFmpeg's process-wide log level and allocation cap exactly once, however many threads
 * call prepareFfmpeg.
 */
#include "audio/FfmpegSetup.h"

extern "C"
{
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <mutex>

namespace quorvale::audio
{

void prepareFfmpeg()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       av_log_set_level(AV_LOG_QUIET);
                       av_max_alloc(kMaxFfmpegAllocation);
                   });
}

} // namespace quorvale::audio
