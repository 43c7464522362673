/*
 * Wraps libsamplerate. configure creates a converter for a channel count, or resets the existing
 * one when the count is unchanged. reset clears its history between segments. process runs one
 * src_process call on interleaved float frames and reports the frames used and made. State owns
 * the SRC_STATE and deletes it when destroyed.
 */
#include "preview/SampleRateConverter.h"

#include <samplerate.h>

namespace quorvale::preview
{

struct SampleRateConverter::State
{
    SRC_STATE* converter = nullptr;
    int channels = 0;

    ~State()
    {
        if (converter != nullptr)
            src_delete(converter);
    }
};

SampleRateConverter::SampleRateConverter() : state(std::make_unique<State>()) {}

SampleRateConverter::~SampleRateConverter() = default;

bool SampleRateConverter::configure(int channels)
{
    // Same channel count: keeps the converter and clears its history instead of reallocating.
    if (state->converter != nullptr && state->channels == channels)
    {
        src_reset(state->converter);
        return true;
    }
    if (state->converter != nullptr)
        src_delete(state->converter);
    int error = 0;
    // Medium sinc quality: transparent for auditioning and cheap enough for a read-ahead thread.
    state->converter = src_new(SRC_SINC_MEDIUM_QUALITY, channels, &error);
    // When creation fails, channels drops to 0 and later process calls answer not ok.
    state->channels = state->converter != nullptr ? channels : 0;
    return state->converter != nullptr;
}

void SampleRateConverter::reset()
{
    if (state->converter != nullptr)
        src_reset(state->converter);
}

SampleRateConverter::Result SampleRateConverter::process(const float* input, long inputFrames, float* output,
                                                         long outputFrames, double ratio, bool endOfInput)
{
    Result result;
    if (state->converter == nullptr)
    {
        result.ok = false;
        return result;
    }
    SRC_DATA data{};
    data.data_in = input;
    data.input_frames = inputFrames;
    data.data_out = output;
    data.output_frames = outputFrames;
    data.src_ratio = ratio;
    data.end_of_input = endOfInput ? 1 : 0;
    result.ok = src_process(state->converter, &data) == 0;
    result.inputUsed = data.input_frames_used;
    result.outputGenerated = data.output_frames_gen;
    return result;
}

} // namespace quorvale::preview
