// Leveled copies keep their source's metadata: sources made with libsndfile and libFLAC (and the
// ffmpeg tool for MP3 and Ogg tags libsndfile cannot write) are copied with a gain through the writer,
// and the copies are read back straight through those libraries.
#include "ExternalEncoders.h"
#include "MetadataFixtures.h"
#include "audio/AudioFileReader.h"
#include "audio/AudioFileWriter.h"
#include "audio/AudioMetadata.h"
#include "audio/MetadataChunks.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <FLAC/format.h>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace quorvale::audio
{
namespace
{
namespace fs = std::filesystem;
using testing::Bytes;
using testing::SourceBext;
using testing::SourceCue;
using testing::SourceInstrument;
using testing::SourcePicture;
using testing::Strings;

// Reads `source`, applies `gainDb` and writes `output` as the render does, with or without metadata.
void levelCopy(const fs::path& source, const fs::path& output, ExportFormat format, int bits, double gainDb,
               bool keepMetadata = true, std::uint64_t wavSizeLimit = kRiffSizeLimit)
{
    // A failed ASSERT in this void helper returns from levelCopy only, not from the calling test,
    // which then goes on to read an output that may not exist and fails there.
    AudioFormatRegistry registry;
    auto reader = registry.createReaderFor(source);
    ASSERT_NE(reader, nullptr) << source;
    const auto info = reader->info();
    // One plane per channel, each as long as the whole file, so the source is read in a single
    // call; planes keeps raw pointers into these vectors, so samples must not be resized after
    // this.
    testing::Channels samples(static_cast<std::size_t>(info.channels),
                              std::vector<float>(static_cast<std::size_t>(info.lengthFrames)));
    std::vector<float*> planes;
    for (auto& channel : samples)
        planes.push_back(channel.data());
    ASSERT_TRUE(reader->read(planes.data(), 0, static_cast<int>(info.lengthFrames)));
    // Converts decibels to a linear factor as 10^(gainDb/20): 3.5 dB gives about 1.496 and -7.254
    // dB about 0.434. Every sample of every channel is scaled before writing.
    const auto gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    for (auto& channel : samples)
        for (auto& s : channel)
            s *= gain;

    // The spec takes channels and rate from the source but the bit depth from the caller. The
    // wavSizeLimit default is kRiffSizeLimit, and the RF64 test passes a far smaller value.
    AudioWriteSpec spec{format, info.channels, info.sampleRate, bits};
    spec.expectedFrames = info.lengthFrames;
    spec.wavSizeLimit = wavSizeLimit;
    // Metadata is read from the source file apart from the samples and reshaped for a copy at this
    // rate, depth, channel count and gain. With keepMetadata false, spec.metadata keeps its
    // default, and the bare-copy tests compare against exactly that output.
    if (keepMetadata)
        spec.metadata =
            leveledCopyMetadata(readAudioMetadata(source), {info.sampleRate, bits, info.channels, gainDb});
    std::string error;
    auto writer = AudioFileWriter::create(output, spec, error);
    ASSERT_NE(writer, nullptr) << error;
    // The writer takes const pointers, so the same plane addresses are copied into a vector of
    // const float*.
    std::vector<const float*> in(planes.begin(), planes.end());
    ASSERT_TRUE(writer->write(in.data(), static_cast<int>(info.lengthFrames)));
    // The output is read back only after close succeeds, so metadata written when the file is
    // finished is included in what the tests check.
    ASSERT_TRUE(writer->close());
}

// Nine libsndfile text fields. SF_STR_SOFTWARE is the one no copy is expected to keep (see
// expectedStrings).
const Strings kAllStrings = {{SF_STR_TITLE, "Kick In"},
                             {SF_STR_ARTIST, "The Drummer"},
                             {SF_STR_COMMENT, "Take 4, close mic"},
                             {SF_STR_COPYRIGHT, "(c) 2024 Studio"},
                             {SF_STR_DATE, "2024-05-06"},
                             {SF_STR_ALBUM, "Session 12"},
                             {SF_STR_GENRE, "Rock"},
                             {SF_STR_TRACKNUMBER, "3"},
                             {SF_STR_SOFTWARE, "Some DAW 9"}};

// Every field is set to a non-default value, so a field lost or reset by the copy shows up in the
// checks of the first test.
SourceBext dawBext()
{
    SourceBext bext;
    bext.description = "Kick In, stem export";
    bext.originator = "Some DAW";
    bext.originatorReference = "USDAW0000000001";
    bext.date = "2024-05-06";
    bext.time = "13:14:15";
    bext.timeReference = 48000ull * 3600 * 10 + 123; // 10:00:00 plus 123 frames, past 32 bits
    bext.version = 2;
    // Fills all 64 UMID bytes with i*7+1 truncated to a byte (1, 8, 15, …, and 442 wraps to 186),
    // so a zeroed or shifted UMID would not match.
    for (std::size_t i = 0; i < bext.umid.size(); ++i)
        bext.umid[i] = static_cast<unsigned char>(i * 7 + 1);
    // Non-zero source loudness fields. After a gain they no longer hold, and the copy is expected
    // to report 0x7fff for each of them.
    bext.loudnessValue = -2315;
    bext.loudnessRange = 620;
    bext.maxTruePeak = -105;
    bext.maxMomentary = -1500;
    bext.maxShortTerm = -1800;
    bext.codingHistory = "A=PCM,F=48000,W=24,M=stereo,T=Some DAW\r\n";
    return bext;
}

// Ids are not contiguous (1, 2, 7), so the copy must keep ids rather than renumber them. All
// frames lie inside the 96000-frame tone: 4800 is 0.1 s, 48000 is 1 s and 72000 is 1.5 s at 48
// kHz.
const std::vector<SourceCue> kCues = {{1, 4800, "Verse"}, {2, 48000, "Chorus"}, {7, 72000, "Out"}};
const std::string kIxml = "<?xml version=\"1.0\"?><BWFXML><PROJECT>Album</PROJECT><SCENE>12</SCENE>"
                          "<TAKE>4</TAKE></BWFXML>";

// Gain and key and velocity ranges are set so that makeWav writes `inst` besides `smpl`. The loop
// runs from 4800 to 48000, the same frames as the first two cues.
SourceInstrument sampler()
{
    SourceInstrument instrument;
    instrument.baseNote = 48;
    instrument.detune = -12;
    instrument.gain = -3;
    instrument.lowNote = 36;
    instrument.highNote = 60;
    instrument.lowVelocity = 10;
    instrument.highVelocity = 100;
    instrument.loopStart = 4800;
    instrument.loopEnd = 48000;
    return instrument;
}

// The full WAV several tests start from: 24-bit PCM with all nine text fields, bext, three
// labelled cues, sampler data and iXML.
fs::path bwfSource(const testing::TempDir& dir)
{
    const auto file = dir / "kick.wav";
    testing::makeWav(file, SF_FORMAT_WAV | SF_FORMAT_PCM_24, kAllStrings, dawBext(), kCues, sampler(), kIxml);
    return file;
}

int lineCount(const std::string& history)
{
    // Counts '\n' only, so a last line without a line end is not counted; each CRLF line the copy
    // appends adds exactly one.
    return static_cast<int>(std::count(history.begin(), history.end(), '\n'));
}

// The common fields a format holds, as libsndfile reads them back.
Strings expectedStrings(ExportFormat format)
{
    Strings expected;
    for (const auto& [kind, value] : kAllStrings)
    {
        const bool common = kind == SF_STR_TITLE || kind == SF_STR_ARTIST || kind == SF_STR_COMMENT ||
                            kind == SF_STR_COPYRIGHT;
        // WAV and FLAC keep every field but software. AIFF also drops date, album, genre and track
        // number, keeping only the four fields it has text chunks for.
        if (kind != SF_STR_SOFTWARE && (common || format != ExportFormat::aiff))
            expected[kind] = value;
    }
    return expected;
}

bool hasComment(const testing::FlacView& view, const std::string& comment)
{
    // Matches the whole "KEY=value" string, so a different value for the same key does not count.
    return std::find(view.comments.begin(), view.comments.end(), comment) != view.comments.end();
}

bool anyCommentStartsWith(const testing::FlacView& view, const std::string& prefix)
{
    // rfind(prefix, 0) only looks at position 0, so this is a prefix test and does not match a key
    // that contains the prefix further in.
    return std::any_of(view.comments.begin(), view.comments.end(),
                       [&prefix](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}
} // namespace

TEST(LeveledCopyMetadata, BroadcastWavKeepsItsTimeStampTextMarkersSamplerAndIxml)
{
    testing::TempDir dir;
    const auto source = bwfSource(dir);
    // The source is read back through libsndfile as well, so comparisons use libsndfile's reading,
    // including the coding-history line libsndfile added when makeWav wrote it.
    const auto before = testing::viewSndfile(source);
    ASSERT_TRUE(before.bext);
    levelCopy(source, dir / "out.wav", ExportFormat::wav, 24, 3.5);
    const auto after = testing::viewSndfile(dir / "out.wav");

    EXPECT_EQ(after.frames, before.frames);
    EXPECT_EQ(after.strings, expectedStrings(ExportFormat::wav)) << "every text field but the software's";

    ASSERT_TRUE(after.bext);
    const auto& b = *after.bext;
    EXPECT_EQ(b.description, before.bext->description);
    EXPECT_EQ(b.originator, before.bext->originator);
    EXPECT_EQ(b.originatorReference, before.bext->originatorReference);
    EXPECT_EQ(b.date, "2024-05-06");
    EXPECT_EQ(b.time, "13:14:15");
    EXPECT_EQ(b.timeReference, dawBext().timeReference) << "the copy sits where the stem sat";
    EXPECT_EQ(b.version, 2);
    EXPECT_EQ(b.umid, dawBext().umid);
    // Each loudness field reads 0x7fff in the copy, whatever the source held.
    for (const auto loudness :
         {b.loudnessValue, b.loudnessRange, b.maxTruePeak, b.maxMomentary, b.maxShortTerm})
        EXPECT_EQ(loudness, 0x7fff) << "the source's loudness is off by the gain: not given";
    // Exactly one new line. It names the copy's 48000 Hz, the 24 bits passed to levelCopy and two
    // channels, and shows the gain with its sign and two decimals: 3.5 becomes +3.50.
    EXPECT_EQ(lineCount(b.codingHistory), lineCount(before.bext->codingHistory) + 1);
    EXPECT_EQ(b.codingHistory,
              before.bext->codingHistory + "A=PCM,F=48000,W=24,M=stereo,T=Quorvale; leveled +3.50 dB\r\n");

    ASSERT_EQ(after.cues.size(), kCues.size());
    for (std::size_t i = 0; i < kCues.size(); ++i)
    {
        EXPECT_EQ(after.cues[i].id, kCues[i].id);
        EXPECT_EQ(after.cues[i].frame, kCues[i].frame);
        EXPECT_EQ(after.cues[i].label, kCues[i].label);
    }
    ASSERT_TRUE(after.instrument);
    EXPECT_EQ(after.instrument->baseNote, 47) << "48 tuned 12 cents down is 47 tuned 88 up in smpl";
    // 100 - 12 = 88: one semitone is 100 cents, so going one note down and 88 cents up gives the
    // same pitch.
    EXPECT_EQ(after.instrument->detune, 88);
    EXPECT_EQ(after.instrument->loopStart, 4800u);
    EXPECT_EQ(after.instrument->loopEnd, 48000u);
    // Compared byte for byte with the source's chunks, so even fields this view does not parse
    // must come through unchanged.
    EXPECT_EQ(after.chunks.at("smpl"), before.chunks.at("smpl"));
    EXPECT_EQ(after.chunks.at("inst"), before.chunks.at("inst"))
        << "note, tuning, gain, key and velocity ranges";
    EXPECT_EQ(after.chunks.at("iXML"), before.chunks.at("iXML"));
    // The source's last LIST, its cue-label list, must appear among the copy's lists with
    // identical bytes.
    ASSERT_EQ(after.lists.size(), 2u) << "INFO and the cue labels";
    EXPECT_TRUE(std::find(after.lists.begin(), after.lists.end(), before.lists.back()) != after.lists.end())
        << "the source's label list, as it was";
}

TEST(LeveledCopyMetadata, CodingHistoryGainsOneLineDescribingTheCopy)
{
    testing::TempDir dir;
    const auto source = dir / "quiet.wav";
    // A float WAV carrying only bext, with no strings, cues, instrument or iXML, so coding history
    // is the only thing tested.
    testing::makeWav(source, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, dawBext(), {}, std::nullopt, {});
    const auto history = testing::viewSndfile(source).bext->codingHistory;

    // -7.254 shows as -7.25, and W=16 is the depth written, not the source's float format.
    levelCopy(source, dir / "down.wav", ExportFormat::wav, 16, -7.254);
    const auto copy = testing::viewSndfile(dir / "down.wav").bext;
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->codingHistory, history + "A=PCM,F=48000,W=16,M=stereo,T=Quorvale; leveled -7.25 dB\r\n");
    EXPECT_EQ(lineCount(copy->codingHistory), lineCount(history) + 1);

    // A copy of the copy adds its own line after both.
    levelCopy(dir / "down.wav", dir / "again.wav", ExportFormat::wav, 32, 0.0);
    EXPECT_EQ(testing::viewSndfile(dir / "again.wav").bext->codingHistory,
              copy->codingHistory + "A=PCM,F=48000,W=32,M=stereo,T=Quorvale; leveled +0.00 dB\r\n");
}

TEST(LeveledCopyMetadata, BroadcastWavToAiffKeepsTextMarkersAndInstrument)
{
    testing::TempDir dir;
    const auto source = bwfSource(dir);
    levelCopy(source, dir / "out.aiff", ExportFormat::aiff, 24, -2.0);
    const auto after = testing::viewSndfile(dir / "out.aiff");

    EXPECT_EQ(after.strings, expectedStrings(ExportFormat::aiff)) << "NAME, AUTH, ANNO and (c)";
    // The source's bext has no AIFF chunk to go into, so it is dropped.
    EXPECT_FALSE(after.bext);
    ASSERT_TRUE(after.chunks.count("MARK"));
    // libsndfile's view holds MARK only as raw bytes, so the code's own decoder lists the markers.
    const auto markers = detail::decodeAiffMarkers(after.chunks.at("MARK"));
    // No marker is added for the loop because its 4800 and 48000 fall on the first two cue frames.
    ASSERT_EQ(markers.size(), kCues.size()) << "the loop ends are markers already";
    for (std::size_t i = 0; i < kCues.size(); ++i)
    {
        EXPECT_EQ(markers[i].frame, kCues[i].frame);
        EXPECT_EQ(markers[i].label, kCues[i].label);
    }
    // libsndfile resolves the loop's marker ids itself.
    ASSERT_TRUE(after.instrument);
    // In AIFF's INST the note and detune stay 48 and -12 as given, unlike the 47 and +88 in WAV's
    // smpl.
    EXPECT_EQ(after.instrument->baseNote, 48);
    EXPECT_EQ(after.instrument->detune, -12);
    EXPECT_EQ(after.instrument->gain, -3);
    EXPECT_EQ(after.instrument->lowNote, 36);
    EXPECT_EQ(after.instrument->highNote, 60);
    EXPECT_EQ(after.instrument->lowVelocity, 10);
    EXPECT_EQ(after.instrument->highVelocity, 100);
    EXPECT_EQ(after.instrument->loopStart, 4800u);
    EXPECT_EQ(after.instrument->loopEnd, 48000u);
    // iXML is carried into the AIFF too, but only its presence is checked here.
    EXPECT_TRUE(after.chunks.count("iXML"));
    // 96000 frames is the 2 s tone at 48 kHz.
    EXPECT_EQ(after.frames, 96000);
}

TEST(LeveledCopyMetadata, AiffToWavTurnsMarkersIntoLabelledCuePoints)
{
    testing::TempDir dir;
    const auto source = dir / "pad.aiff";
    auto instrument = sampler();
    // The loop end is moved to 72000 so that it falls on the third marker, "Loop end".
    instrument.loopStart = 4800;
    instrument.loopEnd = 72000;
    testing::makeAiff(source, SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
                      {{SF_STR_TITLE, "Pad"},
                       {SF_STR_ARTIST, "Synth Player"},
                       {SF_STR_COMMENT, "warm"},
                       {SF_STR_COPYRIGHT, "(c) 2023"}},
                      {{1, 4800, "Start"}, {2, 30000, "Swell"}, {3, 72000, "Loop end"}}, instrument);
    levelCopy(source, dir / "pad.wav", ExportFormat::wav, 16, 6.0);
    const auto after = testing::viewSndfile(dir / "pad.wav");

    EXPECT_EQ(after.strings, (Strings{{SF_STR_TITLE, "Pad"},
                                      {SF_STR_ARTIST, "Synth Player"},
                                      {SF_STR_COMMENT, "warm"},
                                      {SF_STR_COPYRIGHT, "(c) 2023"}}));
    ASSERT_EQ(after.cues.size(), 3u);
    // The middle cue is checked on its own: its frame and its label, which lives in a separate
    // chunk from the cue position.
    EXPECT_EQ(after.cues[1].frame, 30000u);
    EXPECT_EQ(after.cues[1].label, "Swell") << "labels in LIST/adtl, read back by libsndfile";
    EXPECT_EQ(after.cues[2].label, "Loop end");
    ASSERT_TRUE(after.instrument);
    EXPECT_EQ(after.instrument->baseNote, 47) << "48 tuned 12 cents down is 47 tuned 88 up in smpl";
    EXPECT_EQ(after.instrument->detune, 88);
    EXPECT_EQ(after.instrument->loopStart, 4800u);
    EXPECT_EQ(after.instrument->loopEnd, 72000u);
    // WAV's inst chunk keeps AIFF's signed values: 48 and -12 here, while smpl above needed 47 and
    // +88. Bytes 3 to 6 hold the key range 36–60 and the velocity range 10–100.
    ASSERT_TRUE(after.chunks.count("inst"));
    const auto& inst = after.chunks.at("inst");
    ASSERT_GE(inst.size(), 7u);
    EXPECT_EQ(inst[0], 48) << "note";
    EXPECT_EQ(static_cast<std::int8_t>(inst[1]), -12) << "tuning";
    EXPECT_EQ(static_cast<std::int8_t>(inst[2]), -3) << "gain";
    EXPECT_EQ(inst[3], 36);
    EXPECT_EQ(inst[4], 60);
    EXPECT_EQ(inst[5], 10);
    EXPECT_EQ(inst[6], 100);
    EXPECT_FALSE(after.bext) << "an AIFF has no Broadcast WAV extension to give";
}

TEST(LeveledCopyMetadata, AiffToAiffKeepsMarkersWithTheOddEightBitHeaderFix)
{
    testing::TempDir dir;
    const auto source = dir / "odd.aiff";
    testing::makeAiff(source, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {{SF_STR_TITLE, "Odd"}},
                      {{1, 100, "a"}, {2, 200, "bb"}}, std::nullopt);
    // One channel of an odd number of frames: the sound chunk is odd-sized.
    AudioFormatRegistry registry;
    auto reader = registry.createReaderFor(source);
    ASSERT_NE(reader, nullptr);
    // Reads 95999 of the source's 96000 stereo frames, one short, so that the frame count is odd.
    std::vector<float> left(95999);
    std::vector<float> right(95999);
    float* planes[] = {left.data(), right.data()};
    ASSERT_TRUE(reader->read(planes, 0, 95999));
    // Mono at 8 bits is one byte per frame, so 95999 frames make an odd-sized sound chunk. The
    // title and markers must still read back through libsndfile.
    AudioWriteSpec spec{ExportFormat::aiff, 1, 48000, 8};
    // The LeveledOutput is given by hand to match this spec (48000 Hz, 8 bits, one channel, 0 dB),
    // not the stereo source.
    spec.metadata = leveledCopyMetadata(readAudioMetadata(source), {48000, 8, 1, 0.0});
    std::string error;
    auto writer = AudioFileWriter::create(dir / "out.aiff", spec, error);
    ASSERT_NE(writer, nullptr) << error;
    // Only the left plane goes to the mono writer; right is read and never used.
    const float* in = left.data();
    ASSERT_TRUE(writer->write(&in, 95999));
    ASSERT_TRUE(writer->close());

    const auto after = testing::viewSndfile(dir / "out.aiff");
    EXPECT_EQ(after.frames, 95999);
    EXPECT_EQ(after.strings.at(SF_STR_TITLE), "Odd");
    const auto markers = detail::decodeAiffMarkers(after.chunks.at("MARK"));
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[1].label, "bb");
    EXPECT_EQ(markers[1].frame, 200u);
}

TEST(LeveledCopyMetadata, FlacKeepsItsCommentsAndPicturesButNotItsGainTags)
{
    testing::TempDir dir;
    const auto source = dir / "song.flac";
    // The second TITLE at the end checks that a repeated key is kept as a separate comment in its
    // place.
    const std::vector<std::string> kept = {
        "TITLE=Song",      "ARTIST=Band",       "ALBUM=Record",      "TRACKNUMBER=2",
        "COMPOSER=Writer", "ISRC=USXXX2400001", "DESCRIPTION=mixed", "TITLE=Second title value"};
    std::vector<std::string> comments = kept;
    const std::vector<std::string> dropped = {
        "REPLAYGAIN_TRACK_GAIN=-6.20 dB", "REPLAYGAIN_TRACK_PEAK=0.98",
        "REPLAYGAIN_ALBUM_GAIN=-5.00 dB", "REPLAYGAIN_REFERENCE_LOUDNESS=89.0 dB",
        "R128_TRACK_GAIN=-1234",          "ENCODER=some encoder 1.0"};
    // The six dropped comments go in after the third kept one, so removing them must leave the
    // kept ones in their original order around the gap.
    comments.insert(comments.begin() + 3, dropped.begin(), dropped.end());
    // A 300000-byte picture made of a repeating byte pattern, checked only as bytes; with the
    // small PNG, two pictures must survive in order.
    Bytes large(300000);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<unsigned char>(i * 31 + 7);
    const std::vector<SourcePicture> pictures = {
        {3, "image/png", "Front", 8, 8, testing::makePng(dir.path())},
        {4, "image/jpeg", "Back, large", 640, 480, large}};
    testing::makeFlac(source, comments, pictures);

    levelCopy(source, dir / "out.flac", ExportFormat::flac, 24, 1.25);
    const auto after = testing::viewFlac(dir / "out.flac");
    EXPECT_EQ(after.comments, kept)
        << "in their order, repeated fields too; the gain tags and the encoder gone";
    // SourcePicture's defaulted == compares type, MIME type, description, size and every data
    // byte.
    EXPECT_EQ(after.pictures, pictures);
    EXPECT_EQ(testing::viewSndfile(dir / "out.flac").frames, 96000);
}

TEST(LeveledCopyMetadata, FlacToWavMapsTheCommonFieldsToInfo)
{
    testing::TempDir dir;
    const auto source = dir / "song.flac";
    testing::makeFlac(source,
                      {"TITLE=Song", "ARTIST=Band", "ALBUM=Record", "DATE=2020", "GENRE=Pop", "TRACKNUMBER=2",
                       "DESCRIPTION=mixed loud", "COPYRIGHT=(c) Label", "REPLAYGAIN_TRACK_GAIN=-6.20 dB"},
                      {{3, "image/png", "Front", 8, 8, testing::makePng(dir.path())}});
    levelCopy(source, dir / "out.wav", ExportFormat::wav, 24, -1.0);
    const auto after = testing::viewSndfile(dir / "out.wav");
    EXPECT_EQ(after.strings, (Strings{{SF_STR_TITLE, "Song"},
                                      {SF_STR_ARTIST, "Band"},
                                      {SF_STR_ALBUM, "Record"},
                                      {SF_STR_DATE, "2020"},
                                      {SF_STR_GENRE, "Pop"},
                                      {SF_STR_TRACKNUMBER, "2"},
                                      {SF_STR_COMMENT, "mixed loud"},
                                      {SF_STR_COPYRIGHT, "(c) Label"}}));
    EXPECT_FALSE(after.bext) << "nothing to make one from";
    // Exactly one LIST, so no cue-label list is written when there are no cues.
    EXPECT_EQ(std::count(after.chunkIds.begin(), after.chunkIds.end(), "LIST"), 1) << "INFO only";
}

TEST(LeveledCopyMetadata, WavToFlacMapsInfoToVorbisComments)
{
    testing::TempDir dir;
    const auto source = bwfSource(dir);
    levelCopy(source, dir / "out.flac", ExportFormat::flac, 16, 2.0);
    const auto after = testing::viewFlac(dir / "out.flac");
    for (const auto* expected :
         {"TITLE=Kick In", "ARTIST=The Drummer", "COMMENT=Take 4, close mic", "COPYRIGHT=(c) 2024 Studio",
          "DATE=2024-05-06", "ALBUM=Session 12", "GENRE=Rock", "TRACKNUMBER=3"})
        EXPECT_TRUE(hasComment(after, expected)) << expected;
    // Eight of the source's nine text fields; software is the one missing.
    EXPECT_EQ(after.comments.size(), 8u) << "no software field, nothing else";
    EXPECT_TRUE(after.pictures.empty());
    // All kept text goes into at most one VORBIS_COMMENT block.
    EXPECT_FALSE(
        std::count(after.blockTypes.begin(), after.blockTypes.end(), FLAC__METADATA_TYPE_VORBIS_COMMENT) > 1);
}

TEST(LeveledCopyMetadata, OggVorbisCommentsGoToFlacAndWav)
{
    testing::TempDir dir;
    const auto source = dir / "take.ogg";
    testing::makeOggVorbis(source, {{SF_STR_TITLE, "Take"},
                                    {SF_STR_ARTIST, "Singer"},
                                    {SF_STR_ALBUM, "Demos"},
                                    {SF_STR_COMMENT, "rough"}});
    levelCopy(source, dir / "take.flac", ExportFormat::flac, 24, 4.0);
    const auto flac = testing::viewFlac(dir / "take.flac");
    for (const auto* expected : {"TITLE=Take", "ARTIST=Singer", "ALBUM=Demos", "COMMENT=rough"})
        EXPECT_TRUE(hasComment(flac, expected)) << expected;
    EXPECT_FALSE(anyCommentStartsWith(flac, "ENCODER=")) << "the Vorbis encoder did not make this copy";

    // The same Ogg source is copied a second time, to WAV, where its four fields must map back to
    // the same libsndfile strings.
    levelCopy(source, dir / "take.wav", ExportFormat::wav, 24, 4.0);
    const auto wav = testing::viewSndfile(dir / "take.wav");
    EXPECT_EQ(wav.strings, (Strings{{SF_STR_TITLE, "Take"},
                                    {SF_STR_ARTIST, "Singer"},
                                    {SF_STR_ALBUM, "Demos"},
                                    {SF_STR_COMMENT, "rough"}}));
}

TEST(LeveledCopyMetadata, OggPictureAndCustomCommentsSurviveButGainTagsDoNot)
{
    testing::TempDir dir;
    const SourcePicture cover{3, "image/png", "Cover", 8, 8, testing::makePng(dir.path())};
    // One pass each for Vorbis and Opus, built by ffmpeg. Both passes write the same tagged.flac,
    // which the second pass overwrites.
    for (const auto& [codec, name] :
         {std::pair{"libvorbis", "tagged.ogg"}, std::pair{"libopus", "tagged.opus"}})
    {
        SCOPED_TRACE(codec);
        const auto source = dir / name;
        // The cover is sent as a METADATA_BLOCK_PICTURE comment holding base64 of a FLAC picture
        // block body. The copy must carry it as a real picture, checked field by field below.
        ASSERT_TRUE(testing::runFfmpeg(
            std::string("-f lavfi -i sine=frequency=440:duration=2 -c:a ") + codec +
            " -metadata TITLE=Tagged -metadata MOOD=calm -metadata REPLAYGAIN_TRACK_GAIN=-4.5dB -metadata "
            "R128_TRACK_GAIN=-300 -metadata METADATA_BLOCK_PICTURE=" +
            testing::base64(testing::pictureBlockBody(cover)) + " " + testing::shellQuote(source)));
        levelCopy(source, dir / "tagged.flac", ExportFormat::flac, 24, 4.5);
        const auto after = testing::viewFlac(dir / "tagged.flac");
        EXPECT_TRUE(hasComment(after, "TITLE=Tagged"));
        EXPECT_TRUE(hasComment(after, "MOOD=calm"));
        EXPECT_FALSE(anyCommentStartsWith(after, "REPLAYGAIN_"));
        EXPECT_FALSE(anyCommentStartsWith(after, "R128_"));
        EXPECT_FALSE(anyCommentStartsWith(after, "ENCODER="));
        ASSERT_EQ(after.pictures.size(), 1u);
        EXPECT_EQ(after.pictures[0].data, cover.data);
        EXPECT_EQ(after.pictures[0].mimeType, "image/png");
        EXPECT_EQ(after.pictures[0].type, 3u);
        EXPECT_EQ(after.pictures[0].description, "Cover");
    }
}

TEST(LeveledCopyMetadata, Mp3TagsAndCoverGoToFlacWithoutReplayGain)
{
    testing::TempDir dir;
    // ffmpeg reads dir/cover.png as its second input; cover holds the bytes makePng returned, and
    // the copy's picture must equal them.
    const auto png = dir / "cover.png";
    const auto cover = testing::makePng(dir.path());
    const auto source = dir / "song.mp3";
    // The track and album_artist tags are expected as TRACKNUMBER and ALBUMARTIST. The picture's
    // stream title becomes its description, and its stream comment yields picture type 3.
    ASSERT_TRUE(testing::runFfmpeg(
        "-f lavfi -i sine=frequency=440:duration=2 -i " + testing::shellQuote(png) +
        " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 -metadata title=Song -metadata "
        "artist=Band "
        "-metadata track=5 -metadata album_artist=Various -metadata REPLAYGAIN_TRACK_GAIN=-7.1dB "
        "-metadata:s:v title=Front -metadata:s:v comment=\"Cover (front)\" " +
        testing::shellQuote(source)));
    levelCopy(source, dir / "song.flac", ExportFormat::flac, 16, -3.0);
    const auto after = testing::viewFlac(dir / "song.flac");
    for (const auto* expected : {"TITLE=Song", "ARTIST=Band", "TRACKNUMBER=5", "ALBUMARTIST=Various"})
        EXPECT_TRUE(hasComment(after, expected)) << expected;
    EXPECT_FALSE(anyCommentStartsWith(after, "REPLAYGAIN_"));
    EXPECT_FALSE(anyCommentStartsWith(after, "ENCODER="));
    ASSERT_EQ(after.pictures.size(), 1u);
    EXPECT_EQ(after.pictures[0].data, cover);
    EXPECT_EQ(after.pictures[0].type, 3u);
    EXPECT_EQ(after.pictures[0].description, "Front");

    // Only title and artist reach the AIFF, since track number and album artist have no AIFF text
    // chunk.
    levelCopy(source, dir / "song.aiff", ExportFormat::aiff, 16, -3.0);
    EXPECT_EQ(testing::viewSndfile(dir / "song.aiff").strings,
              (Strings{{SF_STR_TITLE, "Song"}, {SF_STR_ARTIST, "Band"}}));
}

TEST(LeveledCopyMetadata, ASourceWithoutMetadataGivesTheSameBytesAsWritingWithout)
{
    testing::TempDir dir;
    const auto wav = dir / "plain.wav";
    testing::writeAudio(wav, testing::sine(2, 48000, 1.0, 220.0, 0.3), 48000,
                        SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const auto flac = dir / "plain.flac";
    testing::writeAudio(flac, testing::sine(1, 44100, 1.0, 220.0, 0.3), 44100,
                        SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    for (const auto& source : {wav, flac})
    {
        // Both sources come from writeAudio without tags, which this check confirms before any
        // comparison.
        EXPECT_TRUE(readAudioMetadata(source).empty()) << source;
        for (const auto format : {ExportFormat::wav, ExportFormat::aiff, ExportFormat::flac})
        {
            // Outputs have no extension and are overwritten on each round; the format comes from
            // the spec alone.
            const auto with = dir / "with";
            const auto bare = dir / "bare";
            levelCopy(source, with, format, 24, 2.0, true);
            levelCopy(source, bare, format, 24, 2.0, false);
            // Identical bytes mean that keeping empty metadata adds nothing, not even an empty
            // list or chunk.
            EXPECT_EQ(testing::readFile(with), testing::readFile(bare))
                << source << " " << static_cast<int>(format);
        }
    }
}

TEST(LeveledCopyMetadata, WithoutKeepingTheCopyCarriesNone)
{
    testing::TempDir dir;
    const auto source = bwfSource(dir);
    levelCopy(source, dir / "bare.wav", ExportFormat::wav, 24, 3.0, false);
    const auto wav = testing::viewSndfile(dir / "bare.wav");
    EXPECT_TRUE(wav.strings.empty());
    EXPECT_FALSE(wav.bext);
    EXPECT_TRUE(wav.cues.empty());
    // Only the RIFF header, fmt and data, in that order, with no LIST, bext or other chunk.
    EXPECT_EQ(wav.chunkIds, (std::vector<std::string>{"RIFF", "fmt ", "data"}));

    // A FLAC source with one comment and one picture, both of which the bare copy must leave out.
    testing::makeFlac(dir / "song.flac", {"TITLE=Song"},
                      {{3, "image/png", "", 8, 8, testing::makePng(dir.path())}});
    levelCopy(dir / "song.flac", dir / "bare.flac", ExportFormat::flac, 24, 3.0, false);
    const auto flac = testing::viewFlac(dir / "bare.flac");
    EXPECT_TRUE(flac.comments.empty());
    EXPECT_TRUE(flac.pictures.empty());
}

TEST(LeveledCopyMetadata, Rf64KeepsTheTimeStampTextAndIxml)
{
    testing::TempDir dir;
    const auto source = bwfSource(dir);
    // A size limit this low sends even a short file down the RF64 path.
    levelCopy(source, dir / "big.wav", ExportFormat::wav, 24, 1.0, true, 64 * 1024);
    const auto after = testing::viewSndfile(dir / "big.wav");
    // A plain WAV's ids begin with "RIFF"; here the first id is ds64.
    EXPECT_EQ(after.chunkIds.front(), "ds64") << "written as RF64";
    ASSERT_TRUE(after.bext);
    EXPECT_EQ(after.bext->timeReference, dawBext().timeReference);
    EXPECT_EQ(after.strings.at(SF_STR_TITLE), "Kick In");
    EXPECT_TRUE(after.chunks.count("iXML"));
    EXPECT_EQ(after.frames, 96000);
}

TEST(LeveledCopyMetadata, AChunkTooLargeForTheHeaderIsLeftOutAndTheCopyStaysReadable)
{
    // libsndfile keeps a header within 100 kB and, past that, writes a file without its data chunk
    // while reporting success; metadata takes at most 64 kB of it.
    testing::TempDir dir;
    AudioMetadata metadata;
    metadata.text = {{"TITLE", "Long notes"}};
    // The 80 kB iXML is larger than the 64 kB metadata may take, so it is left out. The 24-byte
    // acid chunk is marked for the RIFF family and is expected only in the WAV.
    metadata.chunks = {{RawChunk::Family::any, "iXML", std::vector<unsigned char>(80 * 1024, 'x')},
                       {RawChunk::Family::riff, "acid", std::vector<unsigned char>(24, 1)}};
    // A one-channel 0.5 s tone at 48 kHz is 24000 frames, checked after reading back.
    const auto tone = testing::sine(1, 48000, 0.5, 440.0, 0.25);
    for (const auto format : {ExportFormat::wav, ExportFormat::aiff})
    {
        const auto file = dir / (format == ExportFormat::wav ? "out.wav" : "out.aiff");
        AudioWriteSpec spec{format, 1, 48000, 16};
        spec.metadata = metadata;
        std::string error;
        auto writer = AudioFileWriter::create(file, spec, error);
        ASSERT_NE(writer, nullptr) << error;
        const float* in = tone[0].data();
        ASSERT_TRUE(writer->write(&in, static_cast<int>(tone[0].size())));
        ASSERT_TRUE(writer->close());
        const auto after = testing::viewSndfile(file);
        // The full frame count shows that the data chunk was written even though a chunk was left
        // out.
        EXPECT_EQ(after.frames, 24000);
        EXPECT_EQ(after.strings.at(SF_STR_TITLE), "Long notes");
        EXPECT_FALSE(after.chunks.count("iXML"));
        EXPECT_EQ(after.chunks.count("acid"), format == ExportFormat::wav ? 1u : 0u) << "loop tempo is WAV's";
    }
}

} // namespace quorvale::audio
