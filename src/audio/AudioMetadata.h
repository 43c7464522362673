#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvale::audio
{

// One text field, named the way Vorbis comments name them ("TITLE", "ARTIST", "TRACKNUMBER", …, upper
// case), whatever format it came from.
struct TextField
{
    std::string key;
    std::string value; // UTF-8
};

// The Broadcast WAV extension (`bext`): who made the recording, when, and where it starts on the
// timeline of its session.
struct BroadcastExtension
{
    std::string description;         // at most 256 bytes
    std::string originator;          // at most 32 bytes
    std::string originatorReference; // at most 32 bytes
    std::string originationDate;     // "yyyy-mm-dd"
    std::string originationTime;     // "hh:mm:ss"
    std::uint64_t timeReference = 0; // frames since midnight at the file's first frame
    int version = 0;
    std::array<unsigned char, 64> umid{};
    // Loudness of the file in hundredths of LUFS / LU / dB (version 2); 0x7fff where unknown.
    static constexpr std::int16_t kLoudnessUnknown = 0x7fff;
    std::int16_t loudnessValue = 0;
    std::int16_t loudnessRange = 0;
    std::int16_t maxTruePeakLevel = 0;
    std::int16_t maxMomentaryLoudness = 0;
    std::int16_t maxShortTermLoudness = 0;
    std::string codingHistory; // lines ending in "\r\n"
};

// A marker: a cue point of a WAV file or a marker of an AIFF file.
struct CuePoint
{
    std::uint32_t id = 0;
    std::uint32_t frame = 0;
    std::string label;
};

// Sampler settings (`smpl`/`inst` in WAV, `INST` in AIFF).
struct Instrument
{
    enum class LoopMode
    {
        none,
        forward,
        backward,
        alternating,
    };
    struct Loop
    {
        LoopMode mode = LoopMode::forward;
        std::uint32_t start = 0; // frames
        std::uint32_t end = 0;   // frames
        std::uint32_t count = 0; // 0: endless
    };
    int baseNote = 60;   // MIDI note
    int detuneCents = 0; // -50…50
    int gainDb = 0;      // playback gain the sampler applies
    int lowNote = 0;     // key range
    int highNote = 127;
    int lowVelocity = 1;
    int highVelocity = 127;
    std::vector<Loop> loops;
};

// An embedded picture (FLAC PICTURE block, an Ogg METADATA_BLOCK_PICTURE, an ID3 APIC frame).
struct Picture
{
    std::uint32_t type = 3; // the ID3v2 APIC picture types; 3 = front cover
    std::string mimeType;
    std::string description;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t colors = 0;
    std::vector<unsigned char> data;
};

// A chunk kept as the bytes it holds, for the container family it came from.
struct RawChunk
{
    enum class Family
    {
        riff, // WAV, RF64
        aiff,
        any, // the same meaning in both (iXML)
    };
    Family family = Family::riff;
    std::string id; // four characters
    std::vector<unsigned char> data;
};

// What a file says about its audio besides the samples: a plain value, copied freely.
struct AudioMetadata
{
    std::vector<TextField> text;
    std::optional<BroadcastExtension> broadcast;
    std::vector<CuePoint> cues;
    std::optional<Instrument> instrument;
    std::vector<RawChunk> chunks;
    std::vector<Picture> pictures;

    bool empty() const;
    // The first value of `key` (upper case), or empty.
    std::string textValue(const std::string& key) const;
};

// The metadata of a file. A file without any, or one that no library can read, gives an empty value.
// Any thread.
AudioMetadata readAudioMetadata(const std::filesystem::path& file);

// What the output of a render looks like, for the line it adds to the coding history.
struct LeveledOutput
{
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    int channels = 0;
    double gainDb = 0.0; // the gain applied to every sample
};

// What a copy leveled as `output` says keeps of `source`: every value that still holds after a gain
// change. Gain-dependent values are dropped (ReplayGain and R128 gain tags, the Broadcast WAV loudness
// values, the loudness normalisation tags of other formats), so are the fields naming the software that
// encoded the source, and the coding history gains one line saying that the file was leveled and by how
// much.
AudioMetadata leveledCopyMetadata(AudioMetadata source, const LeveledOutput& output);

// "A=PCM,F=48000,W=24,M=stereo,T=Quorvale; leveled +3.50 dB\r\n".
std::string codingHistoryLine(const LeveledOutput& output);

// True for text fields whose value depends on the level of the samples.
bool isGainDependentField(const std::string& key);

} // namespace quorvale::audio
