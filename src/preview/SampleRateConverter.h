#pragma once

#include <memory>

namespace quorvale::preview
{

// Streaming sample-rate conversion of interleaved float frames (libsamplerate underneath). Not
// thread-safe; used by the transport's read-ahead thread only.
class SampleRateConverter
{
public:
    SampleRateConverter();
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    // Sets up a converter for `channels` channels; answers false when none can be made.
    bool configure(int channels);
    // Forgets all history, as before the first frame of a stream.
    void reset();

    struct Result
    {
        long inputUsed = 0;
        long outputGenerated = 0;
        bool ok = true;
    };
    // Converts as much of `input` as fits into `output` at `ratio` = output rate / input rate.
    // `endOfInput` flushes the converter's remaining frames once no more input follows.
    Result process(const float* input, long inputFrames, float* output, long outputFrames, double ratio,
                   bool endOfInput);

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace quorvale::preview
