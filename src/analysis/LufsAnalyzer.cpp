/*
 * Measures integrated loudness in a stream. prepare derives the two K-weighting biquads, the
 * sub-block length and the channel weights for a rate. push hands each block to a one-channel, a
 * stereo or a generic loop; each loop filters every sample through both stages, adds its square to
 * the channel's sub-block sum and to the weighted running energy, and closes a sub-block every
 * subBlockLen frames. finish averages groups of four sub-block powers into 400 ms blocks, applies
 * the absolute and relative gates and attaches the profile, or falls back to the ungated mean
 * energy when fewer than four sub-blocks exist. prepare must come before push.
 */
#include "analysis/LufsAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace quorvale
{
namespace
{
constexpr const char* kInvalidRate = "Invalid sample rate";
constexpr const char* kEmpty = "Empty audio buffer";
constexpr const char* kAbsoluteGate = "No audio above LUFS absolute gate (-70 LKFS)";
constexpr const char* kRelativeGate = "No audio above LUFS relative gate";
constexpr const char* kUngatedNote = "Audio shorter than 400 ms; ungated loudness";

// Silent or non-positive power maps to -100 rather than the minus infinity log10 would give, so an
// all-zero block always falls below the -70 gate.
double blockLoudness(double meanSquare)
{
    return meanSquare > 0.0 ? -0.691 + 10.0 * std::log10(meanSquare) : -100.0;
}

// ok stays false and lufs keeps its -100 default, so a caller learns the cause only from the
// message.
LoudnessResult failure(const char* text)
{
    LoudnessResult r;
    r.message = text;
    return r;
}

// One biquad step in transposed direct form II, in the order the definition gives.
inline double runStage(const LufsAnalyzer::Coefficients& c, double x, double& z1, double& z2)
{
    // z1 reads the old z2, so z2 may only be overwritten after z1 has been computed.
    const double y = c.b0 * x + z1;
    z1 = c.b1 * x - c.a1 * y + z2;
    z2 = c.b2 * x - c.a2 * y;
    return y;
}
} // namespace

LufsAnalyzer::Coefficients LufsAnalyzer::preFilter(double fs)
{
    const double K = std::tan(5284.078578647628 / fs);
    const double Q = 0.7071752369554196;
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    // Every coefficient is divided by a0, so the section runs with a0 = 1 as Coefficients assumes.
    const double a0 = 1.0 + K / Q + K * K;
    Coefficients c;
    c.b0 = (Vh + Vb * K / Q + K * K) / a0;
    c.b1 = 2.0 * (K * K - Vh) / a0;
    c.b2 = (Vh - Vb * K / Q + K * K) / a0;
    c.a1 = 2.0 * (K * K - 1.0) / a0;
    c.a2 = (1.0 - K / Q + K * K) / a0;
    return c;
}

LufsAnalyzer::Coefficients LufsAnalyzer::highPass(double fs)
{
    const double K = std::tan(119.8061151453059 / fs);
    const double Q = 0.5003270373238773;
    const double a0 = 1.0 + K / Q + K * K;
    Coefficients c;
    // The numerator stays at 1, -2, 1 and is not divided by a0; only the feedback terms are
    // normalised and depend on fs.
    c.b0 = 1.0;
    c.b1 = -2.0;
    c.b2 = 1.0;
    c.a1 = 2.0 * (K * K - 1.0) / a0;
    c.a2 = (1.0 - K / Q + K * K) / a0;
    return c;
}

int LufsAnalyzer::subBlockLength(double fs)
{
    // For 48000 Hz this gives 4800 frames and for 44100 Hz 4410; at 2 Hz, 0.2 rounds to 0 and the
    // floor of 1 applies.
    return std::max(1, static_cast<int>(std::round(0.1 * fs)));
}

std::vector<double> LufsAnalyzer::channelWeights(int channels)
{
    // Only a count of exactly six gets the uneven weights, with the fourth channel dropped from
    // the sum; a negative count yields an empty vector.
    if (channels == 6)
        return {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};
    return std::vector<double>(static_cast<std::size_t>(std::max(0, channels)), 1.0);
}

void LufsAnalyzer::Stream::prepare(int channelCount, double sampleRate)
{
    // A zero, negative or NaN rate leaves every field untouched, so push and finish, which test
    // channels and rate, keep rejecting a stream that was never prepared.
    if (!(sampleRate > 0.0))
        return;
    channels = std::max(0, channelCount);
    rate = sampleRate;
    subBlockLen = subBlockLength(sampleRate);
    fill = 0;
    stage1 = preFilter(sampleRate);
    stage2 = highPass(sampleRate);
    // Filter states restart at zero, so nothing from an earlier measurement leaks into the new
    // one.
    state.assign(static_cast<std::size_t>(channels), ChannelState{});
    weights = channelWeights(channels);
    powers.clear();
    totalEnergy = 0.0;
    totalFrames = 0;
}

// Divides each channel's sum by the full sub-block length, so it is only correct once fill has
// reached subBlockLen. Example: stereo at 4800 frames with both sums at 48 gives 0.01 + 0.01 =
// 0.02 as the next entry of powers.
void LufsAnalyzer::Stream::completeSubBlock()
{
    double power = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        auto& s = state[static_cast<std::size_t>(c)];
        power += weights[static_cast<std::size_t>(c)] * (s.sum / subBlockLen);
        s.sum = 0.0;
    }
    powers.push_back(power);
    fill = 0;
}

// The per-frame work with every filter state in locals: the compiler keeps them in registers, and
// the channels' recursions overlap in the pipeline. Arithmetic and its order are those of pushAny.
template <int N> void LufsAnalyzer::Stream::pushFixed(const float* const* channelData, int frames)
{
    const Coefficients s1 = stage1;
    const Coefficients s2 = stage2;
    double z1a[N], z2a[N], z1b[N], z2b[N], sum[N], w[N];
    const float* in[N];
    for (int c = 0; c < N; ++c)
    {
        const auto& st = state[static_cast<std::size_t>(c)];
        z1a[c] = st.z1a;
        z2a[c] = st.z2a;
        z1b[c] = st.z1b;
        z2b[c] = st.z2b;
        sum[c] = st.sum;
        w[c] = weights[static_cast<std::size_t>(c)];
        in[c] = channelData[c];
    }
    // The energy is kept in a local and stored back once at the end, like the filter states.
    double energy = totalEnergy;
    int done = 0;
    while (done < frames)
    {
        // A run never crosses a sub-block boundary. With subBlockLen 4800, fill 4000 and 2000
        // frames, the first run of 800 frames closes the sub-block and the second run of 1200
        // leaves fill at 1200.
        const int run = std::min(frames - done, subBlockLen - fill);
        for (int i = done; i < done + run; ++i)
        {
            for (int c = 0; c < N; ++c)
            {
                const double x = static_cast<double>(in[c][i]);
                const double y1 = runStage(s1, x, z1a[c], z2a[c]);
                const double y = runStage(s2, y1, z1b[c], z2b[c]);
                const double y2 = y * y;
                sum[c] += y2;
                energy += w[c] * y2;
            }
        }
        done += run;
        fill += run;
        totalFrames += run;
        if (fill == subBlockLen)
        {
            for (int c = 0; c < N; ++c)
            {
                // The sums in the locals must reach state before completeSubBlock reads them;
                // otherwise the sub-block power would use stale values.
                state[static_cast<std::size_t>(c)].sum = sum[c];
            }
            completeSubBlock();
            for (int c = 0; c < N; ++c)
                sum[c] = 0.0;
        }
    }
    for (int c = 0; c < N; ++c)
    {
        auto& st = state[static_cast<std::size_t>(c)];
        st.z1a = z1a[c];
        st.z2a = z2a[c];
        st.z1b = z1b[c];
        st.z2b = z2b[c];
        st.sum = sum[c];
    }
    totalEnergy = energy;
}

// Stereo with both channels in the two lanes of one vector: each lane performs exactly the scalar
// operations of its channel, and the total energy is still added channel by channel in order.
void LufsAnalyzer::Stream::pushStereo(const float* const* channelData, int frames)
{
    using Pair = double __attribute__((vector_size(2 * sizeof(double))));
    auto& left = state[0];
    auto& right = state[1];
    // Subtracting a zero vector broadcasts each scalar coefficient into both lanes.
    const Pair b0a = stage1.b0 - Pair{}, b1a = stage1.b1 - Pair{}, b2a = stage1.b2 - Pair{};
    const Pair a1a = stage1.a1 - Pair{}, a2a = stage1.a2 - Pair{};
    const Pair b0b = stage2.b0 - Pair{}, b1b = stage2.b1 - Pair{}, b2b = stage2.b2 - Pair{};
    const Pair a1b = stage2.a1 - Pair{}, a2b = stage2.a2 - Pair{};
    const Pair w = {weights[0], weights[1]};
    Pair z1a = {left.z1a, right.z1a}, z2a = {left.z2a, right.z2a};
    Pair z1b = {left.z1b, right.z1b}, z2b = {left.z2b, right.z2b};
    Pair sum = {left.sum, right.sum};
    double energy = totalEnergy;
    const float* l = channelData[0];
    const float* r = channelData[1];
    int done = 0;
    while (done < frames)
    {
        const int run = std::min(frames - done, subBlockLen - fill);
        for (int i = done; i < done + run; ++i)
        {
            const Pair x = {static_cast<double>(l[i]), static_cast<double>(r[i])};
            const Pair y1 = b0a * x + z1a;
            z1a = b1a * x - a1a * y1 + z2a;
            z2a = b2a * x - a2a * y1;
            const Pair y = b0b * y1 + z1b;
            z1b = b1b * y1 - a1b * y + z2b;
            z2b = b2b * y1 - a2b * y;
            const Pair y2 = y * y;
            sum += y2;
            const Pair weighted = w * y2;
            // Adding the two lanes one at a time, left then right, keeps the rounding of energy
            // identical to pushAny.
            energy += weighted[0];
            energy += weighted[1];
        }
        done += run;
        fill += run;
        totalFrames += run;
        if (fill == subBlockLen)
        {
            // The lane sums are written back before completeSubBlock reads them from state.
            left.sum = sum[0];
            right.sum = sum[1];
            completeSubBlock();
            sum = Pair{};
        }
    }
    left.z1a = z1a[0];
    right.z1a = z1a[1];
    left.z2a = z2a[0];
    right.z2a = z2a[1];
    left.z1b = z1b[0];
    right.z1b = z1b[1];
    left.z2b = z2b[0];
    right.z2b = z2b[1];
    left.sum = sum[0];
    right.sum = sum[1];
    totalEnergy = energy;
}

// The path for any channel count other than 1 and 2. It works on state directly, one frame at a
// time.
void LufsAnalyzer::Stream::pushAny(const float* const* channelData, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            auto& st = state[static_cast<std::size_t>(c)];
            const double x = static_cast<double>(channelData[c][i]);
            const double y1 = runStage(stage1, x, st.z1a, st.z2a);
            const double y = runStage(stage2, y1, st.z1b, st.z2b);
            const double y2 = y * y;
            st.sum += y2;
            totalEnergy += weights[static_cast<std::size_t>(c)] * y2;
        }
        ++totalFrames;
        // fill is incremented before the comparison, so the sub-block closes on its last frame.
        if (++fill == subBlockLen)
            completeSubBlock();
    }
}

void LufsAnalyzer::Stream::push(const float* const* channelData, int numChannels, int frames)
{
    // When a block is rejected, none of its frames are counted in totalFrames.
    if (channels <= 0 || frames <= 0 || !(rate > 0.0) || numChannels < channels || channelData == nullptr)
        return;
    switch (channels)
    {
    // Only the one-channel instantiation of pushFixed is used here.
    case 1:
        pushFixed<1>(channelData, frames);
        break;
    case 2:
        pushStereo(channelData, frames);
        break;
    default:
        pushAny(channelData, frames);
        break;
    }
}

LoudnessResult LufsAnalyzer::Stream::finish() const
{
    if (channels <= 0 || !(rate > 0.0))
        return failure(kInvalidRate);
    if (totalFrames < 1)
        return failure(kEmpty);

    // Block j averages sub-blocks j to j + 3, so consecutive blocks overlap by three sub-blocks;
    // for example, 10 sub-blocks give 7 blocks.
    const std::size_t n = powers.size();
    if (n >= 4)
    {
        const std::size_t blocks = n - 3;
        auto blockPower = [this](std::size_t j)
        {
            return (powers[j] + powers[j + 1] + powers[j + 2] + powers[j + 3]) * 0.25;
        };
        double sum = 0.0;
        std::size_t kept = 0;
        for (std::size_t j = 0; j < blocks; ++j)
        {
            const double z = blockPower(j);
            // The comparison is strict, so a block at exactly -70 is dropped.
            if (blockLoudness(z) > -70.0)
            {
                sum += z;
                ++kept;
            }
        }
        if (kept == 0)
            return failure(kAbsoluteGate);
        // Powers are averaged, not loudness values: blocks at 0.01 and 0.001 average to 0.0055,
        // which is about -23.3 LUFS.
        const double absolute = -0.691 + 10.0 * std::log10(sum / static_cast<double>(kept));
        if (absolute <= -99.0)
            return failure(kAbsoluteGate);

        // The relative threshold sits 10 LU below the loudness from the absolute gate.
        const double threshold = absolute - 10.0;
        sum = 0.0;
        kept = 0;
        for (std::size_t j = 0; j < blocks; ++j)
        {
            const double z = blockPower(j);
            if (blockLoudness(z) > threshold)
            {
                sum += z;
                ++kept;
            }
        }
        if (kept == 0)
            return failure(kRelativeGate);
        const double loudness = -0.691 + 10.0 * std::log10(sum / static_cast<double>(kept));
        if (loudness <= -99.0)
            return failure(kRelativeGate);
        LoudnessResult r;
        r.lufs = loudness;
        r.ok = true;
        // The profile is only filled on this gated path.
        r.profile = loudnessProfile(powers);
        return r;
    }

    // With fewer than four sub-blocks, the mean weighted square over every frame fed, including
    // the unfinished sub-block, gives the loudness. Example: a total energy of 10 over 1000 frames
    // gives 0.01, which is -20.691 LUFS; the result still fails at or below -70.
    const double z = totalEnergy / static_cast<double>(totalFrames);
    if (z <= 0.0 || -0.691 + 10.0 * std::log10(z) <= -70.0)
        return failure(kAbsoluteGate);
    LoudnessResult r;
    r.lufs = -0.691 + 10.0 * std::log10(z);
    r.ok = true;
    r.ungated = true;
    r.message = kUngatedNote;
    return r;
}

} // namespace quorvale
