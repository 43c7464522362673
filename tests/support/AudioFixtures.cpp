/*
 * Generates test signals as one float vector per channel: tones, silence, seeded noise and
 * concatenations. It also moves such channels to and from audio files through libsndfile.
 * writeAudio interleaves the channels frame by frame and raises an error on failure. readAudio
 * undoes the interleaving and can report the file's rate and format.
 */
#include "support/AudioFixtures.h"

#include <cmath>
#include <numbers>
#include <random>
#include <sndfile.h>
#include <stdexcept>
#include <string>

namespace quorvale::testing
{

Channels sine(int channels, double sampleRate, double seconds, double frequency, double amplitude,
              double phaseRadians)
{
    // Durations are rounded to whole frames. For example, 0.25 s at 48000 Hz gives 12000 frames.
    const auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    Channels out(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
    {
        // Each frame is computed once and written to every channel, so all channels of a sine are
        // identical.
        const double v =
            amplitude *
            std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate + phaseRadians);
        for (auto& ch : out)
            ch[i] = static_cast<float>(v);
    }
    return out;
}

Channels silence(int channels, double sampleRate, double seconds)
{
    const auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    return Channels(static_cast<std::size_t>(channels), std::vector<float>(frames, 0.0f));
}

Channels noise(int channels, double sampleRate, double seconds, double amplitude, std::uint32_t seed)
{
    const auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    // A fixed seed makes the noise repeatable. Channels are filled one after another from one
    // generator, so they differ from each other.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(static_cast<float>(-amplitude), static_cast<float>(amplitude));
    Channels out(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (auto& ch : out)
        for (auto& s : ch)
            s = dist(rng);
    return out;
}

// Appends b to a channel by channel. Channels of b beyond a's count are ignored, and channels of a
// with no partner in b stay unchanged.
Channels concat(const Channels& a, const Channels& b)
{
    Channels out = a;
    for (std::size_t c = 0; c < out.size() && c < b.size(); ++c)
        out[c].insert(out[c].end(), b[c].begin(), b[c].end());
    return out;
}

void writeAudio(const std::filesystem::path& file, const Channels& samples, double sampleRate,
                int sndfileFormat)
{
    // The frame count is taken from channel 0, so an input with no channels is refused here.
    if (samples.empty())
        throw std::runtime_error("writeAudio: no channels");
    std::filesystem::create_directories(file.parent_path());
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(samples.size());
    info.format = sndfileFormat;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sf == nullptr)
        throw std::runtime_error("writeAudio: cannot open " + file.string() + ": " + sf_strerror(nullptr));
    // Floats outside [-1, 1] are clipped when written to integer formats rather than wrapping
    // around.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const std::size_t frames = samples[0].size();
    std::vector<float> interleaved(frames * samples.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < samples.size(); ++c)
            interleaved[i * samples.size() + c] = samples[c][i];
    const auto written = sf_writef_float(sf, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(sf);
    // The file is closed before the check, so a short write still releases the handle before the
    // error is raised.
    if (written != static_cast<sf_count_t>(frames))
        throw std::runtime_error("writeAudio: short write to " + file.string());
}

Channels readAudio(const std::filesystem::path& file, double* sampleRate, int* sndfileFormat)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    if (sf == nullptr)
        throw std::runtime_error("readAudio: cannot open " + file.string());
    // The buffer is sized from the header, but the channels are sized by the frames actually read.
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    const auto got = sf_readf_float(sf, interleaved.data(), info.frames);
    sf_close(sf);
    Channels out(static_cast<std::size_t>(info.channels), std::vector<float>(static_cast<std::size_t>(got)));
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c)
            out[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                interleaved[static_cast<std::size_t>(i * info.channels + c)];
    // Both outputs are optional; a null pointer skips that output.
    if (sampleRate != nullptr)
        *sampleRate = info.samplerate;
    if (sndfileFormat != nullptr)
        *sndfileFormat = info.format;
    return out;
}

} // namespace quorvale::testing
