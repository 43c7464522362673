#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Sources carrying metadata, made with libsndfile (and libFLAC where libsndfile has no way), and what
// a file holds, read straight through those libraries rather than through the code under test.

namespace quorvale::testing
{

using Bytes = std::vector<unsigned char>;

// The libsndfile text fields of a file, by SF_STR_* number.
using Strings = std::map<int, std::string>;

struct SourceCue
{
    std::uint32_t id;
    std::uint32_t frame;
    std::string label;
};

struct SourceBext
{
    std::string description;
    std::string originator;
    std::string originatorReference;
    std::string date;
    std::string time;
    std::uint64_t timeReference = 0;
    int version = 2;
    Bytes umid = Bytes(64, 0);
    std::int16_t loudnessValue = 0;
    std::int16_t loudnessRange = 0;
    std::int16_t maxTruePeak = 0;
    std::int16_t maxMomentary = 0;
    std::int16_t maxShortTerm = 0;
    std::string codingHistory;
};

struct SourceInstrument
{
    int baseNote = 60;
    int detune = 0;
    int gain = 0;
    int lowNote = 0;
    int highNote = 127;
    int lowVelocity = 1;
    int highVelocity = 127;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0; // 0: no loop
};

struct SourcePicture
{
    std::uint32_t type = 3;
    std::string mimeType;
    std::string description;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes data;
    bool operator==(const SourcePicture&) const = default;
};

// A WAV (libsndfile `format`, e.g. SF_FORMAT_WAV | SF_FORMAT_PCM_24) of a stereo tone, 48 kHz, 2 s,
// with the given strings, `bext` (through libsndfile, which adds a coding history line of its own),
// cue points with `LIST/adtl` labels, `smpl` (and `inst` when the instrument has a gain or ranges), and
// an `iXML` chunk when `ixml` is not empty.
void makeWav(const std::filesystem::path& file, int format, const Strings& strings,
             const std::optional<SourceBext>& bext, const std::vector<SourceCue>& cues,
             const std::optional<SourceInstrument>& instrument, const std::string& ixml);

// An AIFF (16-bit, stereo tone, 48 kHz, 2 s) with NAME/AUTH/ANNO/(c) texts, `MARK` markers and `INST`.
void makeAiff(const std::filesystem::path& file, int format, const Strings& strings,
              const std::vector<SourceCue>& markers, const std::optional<SourceInstrument>& instrument);

// A FLAC (24-bit stereo tone, 48 kHz, 2 s) whose Vorbis comments are `comments` ("KEY=value", in order)
// and which carries `pictures`.
void makeFlac(const std::filesystem::path& file, const std::vector<std::string>& comments,
              const std::vector<SourcePicture>& pictures);

// An Ogg Vorbis (stereo tone) with the libsndfile text fields.
void makeOggVorbis(const std::filesystem::path& file, const Strings& strings);

// What a file written by libsndfile says, read through libsndfile.
struct SndfileView
{
    Strings strings;
    std::optional<SourceBext> bext;
    std::vector<SourceCue> cues; // labels as libsndfile reads them
    std::optional<SourceInstrument> instrument;
    std::vector<std::string> chunkIds;   // every chunk, in file order
    std::map<std::string, Bytes> chunks; // the first chunk of each id
    std::vector<Bytes> lists;            // every LIST payload
    long long frames = 0;
};
SndfileView viewSndfile(const std::filesystem::path& file);

// A FLAC file's comments ("KEY=value" as stored) and pictures, read through libFLAC.
struct FlacView
{
    std::vector<std::string> comments;
    std::vector<SourcePicture> pictures;
    std::vector<int> blockTypes; // FLAC__MetadataType of every block, in order
};
FlacView viewFlac(const std::filesystem::path& file);

// A small PNG (8 x 8) made by the ffmpeg tool.
Bytes makePng(const std::filesystem::path& folder);

// The bytes of a FLAC PICTURE block's body (as METADATA_BLOCK_PICTURE carries it in Ogg comments).
Bytes pictureBlockBody(const SourcePicture& picture);
std::string base64(const Bytes& bytes);

} // namespace quorvale::testing
