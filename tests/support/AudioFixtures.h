#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// Generated test audio, written with libsndfile. Nothing large is committed: every test makes the
// signals it needs in a temporary folder.

namespace quorvale::testing
{

using Channels = std::vector<std::vector<float>>; // one vector per channel, equal lengths

Channels sine(int channels, double sampleRate, double seconds, double frequency, double amplitude,
              double phaseRadians = 0.0);
Channels silence(int channels, double sampleRate, double seconds);
// Uniform white noise in [-amplitude, amplitude], reproducible for a given seed.
Channels noise(int channels, double sampleRate, double seconds, double amplitude, std::uint32_t seed = 1);
// Appends b after a (same channel count).
Channels concat(const Channels& a, const Channels& b);

// libsndfile format codes, e.g. SF_FORMAT_WAV | SF_FORMAT_PCM_16. Integer formats are written with
// clipping on, so 1.0 saturates instead of wrapping. Throws std::runtime_error on failure.
void writeAudio(const std::filesystem::path& file, const Channels& samples, double sampleRate,
                int sndfileFormat);

// Reads any file libsndfile can read: samples per channel and the sample rate.
Channels readAudio(const std::filesystem::path& file, double* sampleRate = nullptr,
                   int* sndfileFormat = nullptr);

} // namespace quorvale::testing
