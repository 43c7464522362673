// The true-peak stream sums exactly only where a cheaper bound cannot rule out a new peak. These
// cases aim at the bound's edges: loud bursts in quiet passages, repeated and one-ulp-apart
// maxima, values below the normal range and near the top of it, infinities and NaNs.
#include "PlainMeters.h"
#include "analysis/TruePeakAnalyzer.h"
#include "analysis/TruePeakKernel.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace quorvale
{
namespace
{

// Compares the stored bit patterns, so +0.0 and -0.0 count as different, and a NaN matches a NaN
// with the same bits, which operator== would not allow.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Joins the interpolation rows the kernels take into one array. Four phases means rows 0 to 3, and
// any other count means only rows 0 and 2. Each row is 12 consecutive taps.
std::vector<double> allRows(int phaseCount)
{
    const auto& ph = TruePeakAnalyzer::phases();
    std::vector<double> rows;
    for (const int p : phaseCount == 4 ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 2})
        rows.insert(rows.end(), ph[static_cast<std::size_t>(p)].begin(),
                    ph[static_cast<std::size_t>(p)].end());
    return rows;
}

// Returns the largest per-row sum of absolute tap values. For any row, |output| is at most this
// times the largest |input| among its 12 samples. The result is passed to the screen as tapAbsSum.
double absSum(const std::vector<double>& rows, int phaseCount)
{
    double largest = 0.0;
    for (int p = 0; p < phaseCount; ++p)
    {
        double sum = 0.0;
        for (int k = 0; k < 12; ++k)
            sum += std::fabs(rows[static_cast<std::size_t>(p * 12 + k)]);
        largest = std::max(largest, sum);
    }
    return largest;
}

using Generator = std::function<std::vector<float>(std::mt19937&, int)>;

// A named signal generator; make takes the shared random engine and a length and returns that many
// samples.
struct SignalCase
{
    const char* name;
    Generator make;
};

float uniform(std::mt19937& rng, float amplitude)
{
    return std::uniform_real_distribution<float>(-amplitude, amplitude)(rng);
}

// Signals whose largest interpolated value is hard to tell from its neighbours, or where the bound
// itself is stretched.
std::vector<SignalCase> signalCases()
{
    return {
        {"quiet noise with loud bursts",
         [](std::mt19937& rng, int n)
         {
             std::vector<float> x(static_cast<std::size_t>(n));
             for (int i = 0; i < n; ++i)
                 x[static_cast<std::size_t>(i)] = uniform(rng, (i / 300) % 7 == 3 ? 0.9f : 0.02f);
             return x;
         }},
        {"one snippet repeated, so many segments share the maximum",
         [](std::mt19937& rng, int n)
         {
             std::vector<float> snippet(45);
             for (auto& s : snippet)
                 s = uniform(rng, 0.7f);
             std::vector<float> x(static_cast<std::size_t>(n));
             for (int i = 0; i < n; ++i)
                 x[static_cast<std::size_t>(i)] = snippet[static_cast<std::size_t>(i % 45)];
             return x;
         }},
        {"the snippet repeated one ulp louder or quieter each time",
         [](std::mt19937& rng, int n)
         {
             std::vector<float> snippet(37);
             for (auto& s : snippet)
                 s = uniform(rng, 0.7f);
             std::vector<float> x(static_cast<std::size_t>(n));
             for (int i = 0; i < n; ++i)
             {
                 const float s = snippet[static_cast<std::size_t>(i % 37)];
                 const int step = std::uniform_int_distribution<int>(-1, 1)(rng);
                 // Stepping toward 2s moves one ulp away from zero (louder), and stepping toward
                 // 0.0 moves one ulp quieter. A zero sample stays zero either way, since 2s is
                 // then 0.
                 x[static_cast<std::size_t>(i)] =
                     step == 0 ? s : std::nextafter(s, step > 0 ? 2.0f * s : 0.0f);
             }
             return x;
         }},
        {"a steady sine, where every segment comes close to the peak",
         [](std::mt19937& rng, int n)
         {
             // A random starting phase in [0, 6.28) makes each round sample the sine at different
             // points.
             const double phase = std::uniform_real_distribution<double>(0, 6.28)(rng);
             std::vector<float> x(static_cast<std::size_t>(n));
             for (int i = 0; i < n; ++i)
                 x[static_cast<std::size_t>(i)] = static_cast<float>(0.8 * std::sin(0.37 * i + phase));
             return x;
         }},
        {"values below the normal range",
         [](std::mt19937& rng, int n)
         {
             std::vector<float> x(static_cast<std::size_t>(n));
             const float tiny = std::numeric_limits<float>::denorm_min();
             for (auto& s : x)
                 s = tiny * static_cast<float>(std::uniform_int_distribution<int>(-40, 40)(rng));
             return x;
         }},
        {"values near the top of the range",
         [](std::mt19937& rng, int n)
         {
             std::vector<float> x(static_cast<std::size_t>(n));
             for (auto& s : x)
                 s = uniform(rng, 1.0f) * 3e38f;
             return x;
         }},
        {"silence with single impulses, zeros of both signs",
         [](std::mt19937& rng, int n)
         {
             // Starts as all negative zero. Impulses land at gaps drawn from 1 to 400, and every
             // other sample stays -0.0f.
             std::vector<float> x(static_cast<std::size_t>(n), -0.0f);
             for (int i = 0; i < n; i += std::uniform_int_distribution<int>(1, 400)(rng))
                 x[static_cast<std::size_t>(i)] = uniform(rng, 1.0f);
             return x;
         }},
        {"quiet noise with an infinity and a NaN",
         [](std::mt19937& rng, int n)
         {
             std::vector<float> x(static_cast<std::size_t>(n));
             for (auto& s : x)
                 s = uniform(rng, 0.1f);
             // One NaN and one negative infinity go at independent random positions. If both pick
             // the same index, the infinity overwrites the NaN.
             x[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, n - 1)(rng))] =
                 std::numeric_limits<float>::quiet_NaN();
             x[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, n - 1)(rng))] =
                 -std::numeric_limits<float>::infinity();
             return x;
         }},
        {"NaNs only in quiet passages",
         [](std::mt19937& rng, int n)
         {
             std::vector<float> x(static_cast<std::size_t>(n));
             for (int i = 0; i < n; ++i)
                 x[static_cast<std::size_t>(i)] = i % 500 < 50 ? uniform(rng, 0.9f) : uniform(rng, 0.001f);
             // Five NaNs go at uniform positions, so each has a 450-in-500 chance of landing in a
             // quiet stretch but may also fall in a loud one.
             for (int k = 0; k < 5; ++k)
                 x[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, n - 1)(rng))] =
                     std::numeric_limits<float>::quiet_NaN();
             return x;
         }},
    };
}

} // namespace

// The bound the screen gives a segment really bounds what the exact sums reach there; a segment it
// passes over really cannot exceed the peak it was judged against.
TEST(TruePeakScreen, BoundsHoldForEverySegment)
{
    // A fixed seed makes a failing round repeat exactly.
    std::mt19937 rng(11);
    for (const int phaseCount : {4, 2})
    {
        const auto rows = allRows(phaseCount);
        // The float copies of the rows feed the single-precision screen, and the double rows feed
        // the exact reference.
        const std::vector<float> rowsF(rows.begin(), rows.end());
        const double tapAbsSum = absSum(rows, phaseCount);
        for (const auto& c : signalCases())
            for (int round = 0; round < 20; ++round)
            {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(phaseCount) + " phases");
                // count runs from 1 to 700, which gives up to 22 segments of 32.
                const int count = std::uniform_int_distribution<int>(1, 700)(rng);
                // Each block gets 11 samples beyond count, one fewer than the 12 taps of a row.
                const auto samplesF = c.make(rng, count + 11);
                const std::vector<double> samples(samplesF.begin(), samplesF.end());
                // The peak is a random fraction of the block's exact peak, so some segments reach
                // above the peak they are judged against and some stay below it.
                const double peak =
                    std::uniform_real_distribution<double>(0.0, 1.0)(rng) *
                    detail::truePeakOfBlockPlain(samples.data(), count, rows.data(), phaseCount, 0.0);
                // There is one bound per 32-sample segment, rounded up. For example, count 700
                // gives (700 + 31) / 32 = 22 bounds, and the last segment covers 700 - 672 = 28
                // samples.
                std::vector<double> bounds(static_cast<std::size_t>((count + 31) / 32));
                detail::screenSegments(samplesF.data(), count, rowsF.data(), phaseCount, tapAbsSum, peak,
                                       bounds.data());
                for (std::size_t j = 0; j < bounds.size(); ++j)
                {
                    const int first = static_cast<int>(j) * 32;
                    // The final segment may be shorter than 32, and min keeps it inside count.
                    const int n = std::min(32, count - first);
                    const double largest =
                        detail::truePeakOfBlockPlain(samples.data() + first, n, rows.data(), phaseCount, 0.0);
                    // A negative bound marks a segment the screen passed over. For such a segment
                    // the exact maximum must still not exceed the peak it was judged against.
                    if (bounds[j] < 0.0)
                        EXPECT_LE(largest, peak) << "segment " << j << " was passed over";
                    else
                        EXPECT_LE(largest, bounds[j]) << "segment " << j;
                }
            }
    }
}

TEST(TruePeakScreen, ScreenedKernelEqualsPlainSumsBitForBit)
{
    std::mt19937 rng(12);
    for (const int phaseCount : {4, 2})
    {
        const auto rows = allRows(phaseCount);
        const std::vector<float> rowsF(rows.begin(), rows.end());
        const double tapAbsSum = absSum(rows, phaseCount);
        for (const auto& c : signalCases())
            for (int round = 0; round < 30; ++round)
            {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(phaseCount) + " phases");
                // Up to 4096 samples, so up to 128 segments.
                const int count = std::uniform_int_distribution<int>(1, 4096)(rng);
                const auto samplesF = c.make(rng, count + 11);
                const std::vector<double> samples(samplesF.begin(), samplesF.end());
                const double exact =
                    detail::truePeakOfBlockPlain(samples.data(), count, rows.data(), phaseCount, 0.0);
                // Starting peaks around the answer: exactly it, one ulp either side, far below.
                for (const double start :
                     {0.0, exact, std::nextafter(exact, 0.0), std::nextafter(exact, 1e300), exact * 0.5})
                {
                    // If exact is NaN, every start built from it is NaN and fails this test, so
                    // only 0.0 is tried.
                    if (!(start >= 0.0))
                        continue;
                    // Scratch space for the per-segment bounds the screened kernel fills in.
                    std::vector<double> bounds(static_cast<std::size_t>((count + 31) / 32));
                    const double screened =
                        detail::truePeakScreened(samples.data(), samplesF.data(), count, rows.data(),
                                                 rowsF.data(), phaseCount, tapAbsSum, start, bounds.data());
                    // The plain kernel run from the same start is the reference. The screened
                    // result must match it in every bit, including the sign of zero and NaN bits.
                    const double plain =
                        detail::truePeakOfBlockPlain(samples.data(), count, rows.data(), phaseCount, start);
                    ASSERT_TRUE(sameBits(screened, plain))
                        << "round " << round << ", start " << start << ": " << screened << " vs " << plain;
                }
            }
    }
}

// Through the stream, in blocks of every size, against the definition written out literally.
TEST(TruePeakScreen, StreamEqualsThePlainDefinitionOnHardSignals)
{
    std::mt19937 rng(13);
    for (const double rate : {48000.0, 96000.0})
        for (const auto& c : signalCases())
        {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
            constexpr int kFrames = 30000;
            // The two channels are generated one after the other from the same engine, so they
            // hold different samples.
            std::vector<std::vector<float>> signal{c.make(rng, kFrames), c.make(rng, kFrames)};
            TruePeakAnalyzer::Stream s;
            s.prepare(2, rate);
            testing::PlainTruePeak plain(2, rate);
            for (int pos = 0; pos < kFrames;)
            {
                // One push in four carries 1 to 40 frames and the rest carry 1 to 9000, always
                // capped at what remains. Block edges therefore fall at arbitrary points within
                // segments.
                const int n = std::min(kFrames - pos, std::uniform_int_distribution<int>(0, 3)(rng) == 0
                                                          ? std::uniform_int_distribution<int>(1, 40)(rng)
                                                          : std::uniform_int_distribution<int>(1, 9000)(rng));
                const std::vector<const float*> p{signal[0].data() + pos, signal[1].data() + pos};
                s.push(p.data(), 2, n);
                plain.push(p, n);
                pos += n;
            }
            // The sample peaks must agree bit for bit as well.
            EXPECT_TRUE(sameBits(s.samplePeak(), plain.samplePeak));
            const double expected = plain.finish();
            const double got = s.finish().truePeak;
            EXPECT_TRUE(sameBits(got, expected)) << got << " vs " << expected;
        }
}

// A quiet passage after a loud one is passed over; the screen must not give up on everything.
TEST(TruePeakScreen, QuietSegmentsArePassedOver)
{
    const auto rows = allRows(4);
    const std::vector<float> rowsF(rows.begin(), rows.end());
    // 64 full segments plus 11 extra samples, every sample of magnitude 0.01.
    std::vector<float> samplesF(64 * 32 + 11, 0.01f);
    // Even indices become -0.01, so the signal changes sign on every sample.
    for (std::size_t i = 0; i < samplesF.size(); i += 2)
        samplesF[i] = -0.01f;
    std::vector<double> bounds(64);
    // The peak of 0.5 is fifty times the sample magnitude, and every bound is expected to come
    // back negative.
    detail::screenSegments(samplesF.data(), 64 * 32, rowsF.data(), 4, absSum(rows, 4), 0.5, bounds.data());
    for (const double b : bounds)
        EXPECT_LT(b, 0.0);
    // Against a lower peak the single-precision sums decide, and they bound the exact ones closely.
    detail::screenSegments(samplesF.data(), 64 * 32, rowsF.data(), 4, absSum(rows, 4), 0.0101, bounds.data());
    std::vector<double> samples(samplesF.begin(), samplesF.end());
    for (std::size_t j = 0; j < bounds.size(); ++j)
    {
        const double exact = detail::truePeakOfBlockPlain(samples.data() + j * 32, 32, rows.data(), 4, 0.0);
        EXPECT_GE(bounds[j], exact);
        // Each bound may exceed the exact maximum by less than 0.01 %, i.e. it must stay under
        // 1.0001 × exact.
        EXPECT_LT(bounds[j], exact * 1.0001);
    }
}

} // namespace quorvale
