// What a leveled copy keeps of its source's metadata, and the chunk bytes written where libsndfile has
// no way of its own.
#include "audio/AudioMetadata.h"
#include "audio/MetadataChunks.h"

#include <gtest/gtest.h>

namespace quorvale::audio
{
namespace
{
std::uint32_t little32(const detail::Bytes& bytes, std::size_t at)
{
    // Assembles four bytes from `at` as little-endian: 01 00 00 80 gives 0x80000001. There is no
    // bounds check, so callers keep at+4 within size.
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
           (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}
} // namespace

TEST(MetadataRules, CodingHistoryLineNamesTheCopyAndItsGain)
{
    struct Case
    {
        LeveledOutput output;
        const char* expected;
    };
    // Rounding to two decimals: -12.345 is expected as -12.35 and -0.004 as "+0.00", not "-0.00".
    // One channel is written as mono and two as stereo.
    const Case cases[] = {
        {{48000, 24, 2, 3.5}, "A=PCM,F=48000,W=24,M=stereo,T=Quorvale; leveled +3.50 dB\r\n"},
        {{44100, 16, 1, -12.345}, "A=PCM,F=44100,W=16,M=mono,T=Quorvale; leveled -12.35 dB\r\n"},
        {{96000, 32, 2, -0.004}, "A=PCM,F=96000,W=32,M=stereo,T=Quorvale; leveled +0.00 dB\r\n"},
        {{22050, 8, 1, 0.0}, "A=PCM,F=22050,W=8,M=mono,T=Quorvale; leveled +0.00 dB\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codingHistoryLine(c.output), c.expected);
}

TEST(MetadataRules, GainDependentFields)
{
    for (const auto* key :
         {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK",
          "REPLAYGAIN_REFERENCE_LOUDNESS", "R128_TRACK_GAIN", "R128_ALBUM_GAIN", "ITUNNORM"})
        EXPECT_TRUE(isGainDependentField(key)) << key;
    // Stems and bare prefixes are not matched, so a key must be a whole gain-dependent name.
    for (const auto* key : {"TITLE", "GAIN", "R128", "TRACKNUMBER", "REPLAYGAIN", "COMMENT"})
        EXPECT_FALSE(isGainDependentField(key)) << key;
}

TEST(MetadataRules, ALeveledCopyDropsGainTagsTheEncoderAndTheLoudness)
{
    AudioMetadata source;
    // Of seven fields only TITLE and ARTIST survive, in their order. SOFTWARE, ENCODER and
    // ITUNSMPB go along with the two gain tags.
    source.text = {{"TITLE", "a"},      {"REPLAYGAIN_TRACK_GAIN", "-3 dB"}, {"SOFTWARE", "DAW"},
                   {"ENCODER", "lame"}, {"ITUNSMPB", "00000000 00000210"},  {"R128_ALBUM_GAIN", "-256"},
                   {"ARTIST", "b"}};
    BroadcastExtension bext;
    bext.version = 2;
    bext.loudnessValue = -2300;
    bext.loudnessRange = 500;
    bext.codingHistory = "A=PCM,F=48000,W=24,M=stereo,T=DAW"; // no line end of its own
    source.broadcast = bext;
    const auto copy = leveledCopyMetadata(source, {48000, 24, 2, 1.0});
    ASSERT_EQ(copy.text.size(), 2u);
    EXPECT_EQ(copy.text[0].key, "TITLE");
    EXPECT_EQ(copy.text[1].key, "ARTIST");
    ASSERT_TRUE(copy.broadcast);
    EXPECT_EQ(copy.broadcast->loudnessValue, BroadcastExtension::kLoudnessUnknown);
    EXPECT_EQ(copy.broadcast->loudnessRange, BroadcastExtension::kLoudnessUnknown);
    // A CRLF is added to the source's last line before the copy's line, so the two lines stay
    // apart.
    EXPECT_EQ(copy.broadcast->codingHistory, "A=PCM,F=48000,W=24,M=stereo,T=DAW\r\n"
                                             "A=PCM,F=48000,W=24,M=stereo,T=Quorvale; leveled +1.00 dB\r\n");

    // With version 1 the loudness fields become 0 rather than kLoudnessUnknown.
    source.broadcast->version = 1;
    const auto versionOne = leveledCopyMetadata(source, {48000, 24, 2, 1.0}).broadcast;
    EXPECT_EQ(versionOne->loudnessValue, 0) << "version 1 keeps these bytes reserved";
    EXPECT_EQ(versionOne->loudnessRange, 0);

    // With an empty history the copy's line stands alone, with no empty line before it.
    source.broadcast->codingHistory.clear();
    EXPECT_EQ(leveledCopyMetadata(source, {48000, 24, 2, 1.0}).broadcast->codingHistory,
              "A=PCM,F=48000,W=24,M=stereo,T=Quorvale; leveled +1.00 dB\r\n");
    EXPECT_FALSE(leveledCopyMetadata(AudioMetadata{}, {48000, 24, 2, 1.0}).broadcast)
        << "no extension is made up for a source without one";
}

TEST(MetadataChunkBytes, BextLayout)
{
    BroadcastExtension bext;
    bext.description = std::string(300, 'd'); // cut to its 256 bytes
    bext.originator = "O";
    // This splits into a low half of 0x80000001 and a high half of 1, so both halves and the top
    // bit of the low half are checked.
    bext.timeReference = 0x0000000180000001ull;
    bext.version = 2;
    bext.loudnessValue = -2300;
    bext.codingHistory = "A=PCM\r\n";
    const auto bytes = detail::encodeBext(bext);
    // 602 fixed bytes, 7 bytes of history and one more byte. The 300-character description counts
    // only its first 256 bytes.
    ASSERT_EQ(bytes.size(), 602u + 7u + 1u);
    EXPECT_EQ(bytes[255], 'd');
    EXPECT_EQ(bytes[256], 'O');
    EXPECT_EQ(bytes[257], 0);
    // Offsets follow the fixed layout: description 0–255, originator from 256, time reference at
    // 338 and 342, version at 346, loudness at 412.
    EXPECT_EQ(little32(bytes, 338), 0x80000001u) << "time reference, low half";
    EXPECT_EQ(little32(bytes, 342), 1u) << "high half";
    EXPECT_EQ(bytes[346], 2) << "version";
    EXPECT_EQ(static_cast<std::int16_t>(bytes[412] | (bytes[413] << 8)), -2300) << "loudness value";
    // History starts at 602. The final byte is counted in the size but not compared.
    EXPECT_EQ(std::string(bytes.begin() + 602, bytes.end() - 1), "A=PCM\r\n");
}

TEST(MetadataChunkBytes, AdtlLabelsFillWholeFourByteUnits)
{
    // Label lengths 1 to 5 give every remainder modulo 4.
    for (const auto* label : {"a", "ab", "abc", "abcd", "abcde"})
    {
        const std::vector<CuePoint> cues = {{3, 10, label}, {4, 20, ""}, {9, 30, "x"}};
        const auto bytes = detail::encodeAdtlLabels(cues);
        ASSERT_TRUE(detail::isAdtlList(bytes));
        EXPECT_EQ(bytes.size() % 4, 0u) << label;
        // Sub-chunks, each with its declared size (plus a pad byte when odd), reach exactly the end.
        std::size_t at = 4;
        std::vector<std::uint32_t> ids;
        while (at + 8 <= bytes.size())
        {
            EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)),
                      "labl");
            const auto size = little32(bytes, at + 4);
            // The cue id is the first four bytes of each labl body.
            ids.push_back(little32(bytes, at + 8));
            at += 8 + size + (size % 2);
        }
        EXPECT_EQ(at, bytes.size()) << label;
        EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 9})) << "an unlabelled cue point needs no label";
    }
    // With no cue labelled, the encoder returns no bytes at all rather than an empty list.
    EXPECT_TRUE(detail::encodeAdtlLabels({{1, 0, ""}}).empty());
}

TEST(MetadataChunkBytes, AiffMarkersRoundTripAndLoopsFindOrAddTheirMarkers)
{
    // Labels of 0, 3 and 4 characters, at frames 0, 4410 and 88200.
    const std::vector<CuePoint> markers = {{1, 0, ""}, {2, 4410, "odd"}, {3, 88200, "even"}};
    const auto decoded = detail::decodeAiffMarkers(detail::encodeAiffMarkers(markers));
    ASSERT_EQ(decoded.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(decoded[i].id, markers[i].id);
        EXPECT_EQ(decoded[i].frame, markers[i].frame);
        EXPECT_EQ(decoded[i].label, markers[i].label);
    }
    EXPECT_TRUE(detail::decodeAiffMarkers({0, 5, 0, 1}).empty()) << "a short chunk reads as no markers";

    Instrument instrument;
    // The loop starts at 4410, where marker 2 already sits, but 50000 has no marker, so one is
    // added with id 4, one past the highest id 3.
    instrument.loops = {{Instrument::LoopMode::alternating, 4410, 50000, 0}};
    auto withLoop = markers;
    const auto inst = detail::encodeAiffInstrument(instrument, withLoop);
    // The INST body is 20 bytes of big-endian fields. Indices 9, 11, 13 and 15 are the low bytes
    // of the sustain loop's mode, begin marker and end marker, and of the release loop's mode.
    ASSERT_EQ(inst.size(), 20u);
    ASSERT_EQ(withLoop.size(), 4u) << "the loop's end had no marker";
    EXPECT_EQ(withLoop.back().frame, 50000u);
    EXPECT_EQ(withLoop.back().id, 4u);
    EXPECT_EQ(inst[9], 2) << "forwards and backwards";
    EXPECT_EQ(inst[11], 2) << "begins at the existing marker";
    EXPECT_EQ(inst[13], 4) << "ends at the new one";
    EXPECT_EQ(inst[15], 0) << "no release loop";
}

} // namespace quorvale::audio
