// The render keeps a source's metadata in its leveled copy when the setting says so, and writes none
// otherwise.
#include "ExportFixtures.h"
#include "export/BatchProcessor.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sndfile.h>

using namespace quorvale;
using namespace quorvale::testing;
namespace fs = std::filesystem;

namespace
{
// libsndfile's macro declares a broadcast-info struct whose coding_history array holds the given
// number of bytes; the stem is written with this 1024-byte form.
typedef SF_BROADCAST_INFO_VAR(1024) BroadcastInfo;
// Reading uses a 16384-byte coding history, so a copy whose history has grown by a line still fits
// whole.
typedef SF_BROADCAST_INFO_VAR(16384) LongBroadcastInfo;

// Shared by every stem; its first channel's length is the frame count writeStem writes.
const Channels kTone = sine(2, 48000, 1.0, 440.0, 0.25);

// A stem as a session exports it: a title, a Broadcast WAV time stamp and production notes.
void writeStem(const fs::path& file)
{
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 48000;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    fs::create_directories(file.parent_path());
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr);
    sf_set_string(sf, SF_STR_TITLE, "Bass DI");
    auto bext = std::make_unique<BroadcastInfo>();
    std::memset(bext.get(), 0, sizeof *bext);
    std::strcpy(bext->description, "Bass DI stem");
    // 48000 × 3600 = 172,800,000 samples, one hour at the stem's 48 kHz rate, which fits easily in
    // the 32-bit low word; the leveled copy must carry this exact value.
    bext->time_reference_low = 48000u * 3600u;
    bext->version = 2;
    bext->loudness_value = -1800;
    // Broadcast info and the custom chunk are both set before sf_writef_float, because libsndfile
    // takes header chunks on a write-mode file only before its first sample write.
    ASSERT_EQ(sf_command(sf, SFC_SET_BROADCAST_INFO, bext.get(), sizeof *bext), SF_TRUE);
    // An iXML chunk; the first test checks only that its id reaches the copy.
    const std::string ixml = "<BWFXML><SCENE>7</SCENE></BWFXML>";
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, "iXML", 4);
    chunk.id_size = 4;
    chunk.datalen = static_cast<unsigned>(ixml.size());
    chunk.data = const_cast<char*>(ixml.data());
    ASSERT_EQ(sf_set_chunk(sf, &chunk), SF_ERR_NO_ERROR);
    // libsndfile takes frames interleaved, so the per-channel tone is laid out frame by frame as
    // left, right, left, right.
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < kTone[0].size(); ++i)
        for (const auto& channel : kTone)
            interleaved.push_back(channel[i]);
    sf_writef_float(sf, interleaved.data(), static_cast<sf_count_t>(kTone[0].size()));
    sf_close(sf);
}

// Renders source into output through BatchProcessor with keepMetadata set to keep, and returns the
// path the processor reports it wrote; a failed render fails the calling test and prints the
// error. The gain 1.2589… is 10^(2/20), which the coding-history line records as "+2.00 dB".
fs::path renderTo(const fs::path& source, const fs::path& importFolder, const fs::path& output, bool keep)
{
    const audio::AudioFormatRegistry registry;
    const BatchProcessor processor(registry);
    AppSettings settings = exportSettings(output);
    settings.keepMetadata = keep;
    std::string error;
    fs::path written;
    EXPECT_TRUE(processor.processFile(exportEntry(source, importFolder), settings, importFolder,
                                      1.2589254117941673, error, nullptr, written))
        << error;
    return written;
}

// What look found in a file; empty fields and bext false mean the file had none of it or could not
// be opened.
struct Seen
{
    std::string title;
    bool bext = false;
    std::uint32_t timeReference = 0;
    std::string codingHistory;
    std::vector<std::string> chunkIds;
};

Seen look(const fs::path& file)
{
    Seen seen;
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    if (sf == nullptr)
        return seen;
    if (const char* title = sf_get_string(sf, SF_STR_TITLE))
        seen.title = title;
    // The struct is over 16 KB, so it is allocated rather than placed on the stack.
    auto bext = std::make_unique<LongBroadcastInfo>();
    if (sf_command(sf, SFC_GET_BROADCAST_INFO, bext.get(), sizeof *bext) == SF_TRUE)
    {
        seen.bext = true;
        seen.timeReference = bext->time_reference_low;
        seen.codingHistory = bext->coding_history;
    }
    // Passing nullptr asks libsndfile for an iterator over every chunk, so chunkIds lists all of
    // the file's chunks in order.
    for (auto* it = sf_get_chunk_iterator(sf, nullptr); it != nullptr; it = sf_next_chunk_iterator(it))
    {
        // The id comes with the data; a few bytes of it are enough.
        unsigned char start[4];
        SF_CHUNK_INFO chunk{};
        chunk.datalen = sizeof start;
        chunk.data = start;
        sf_get_chunk_data(it, &chunk);
        // Chunk ids are four characters with no terminator, so exactly four bytes are taken.
        seen.chunkIds.emplace_back(chunk.id, 4);
    }
    sf_close(sf);
    return seen;
}
} // namespace

TEST(RenderMetadata, TheCopyKeepsTheStemsTimeStampTitleAndNotesWithOneMoreHistoryLine)
{
    TempDir dir;
    const auto source = dir / "in/bass.wav";
    writeStem(source);
    // The source's own coding history, so the copy can be checked to add exactly one line after
    // it.
    const auto before = look(source);
    const auto output = renderTo(source, dir / "in", dir / "out", true);
    const auto after = look(output);
    EXPECT_EQ(after.title, "Bass DI");
    ASSERT_TRUE(after.bext);
    EXPECT_EQ(after.timeReference, 48000u * 3600u);
    // The appended line records PCM coding, 48 kHz, 24 bits, stereo and the gain in dB, and ends
    // in CR LF.
    EXPECT_EQ(after.codingHistory,
              before.codingHistory + "A=PCM,F=48000,W=24,M=stereo,T=Quorvale; leveled +2.00 dB\r\n");
    EXPECT_NE(std::find(after.chunkIds.begin(), after.chunkIds.end(), "iXML"), after.chunkIds.end());
}

TEST(RenderMetadata, WithTheSettingOffTheCopyIsWhatASourceWithoutMetadataGives)
{
    TempDir dir;
    const auto source = dir / "in/bass.wav";
    writeStem(source);
    const auto plain = dir / "plain/bass.wav";
    // The same samples written with no title, bext or iXML chunk.
    writeAudio(plain, readAudio(source), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);

    const auto bare = renderTo(source, dir / "in", dir / "bare", false);
    // With keepMetadata off, only the RIFF header, format and data chunks remain.
    EXPECT_EQ(look(bare).chunkIds, (std::vector<std::string>{"RIFF", "fmt ", "data"}));
    // The plain source rendered with the setting on must be byte-identical, which shows both that
    // the setting off drops every chunk and that keeping metadata adds nothing when there is none.
    EXPECT_EQ(readFile(bare), readFile(renderTo(plain, dir / "plain", dir / "from-plain", true)))
        << "nothing of the source's metadata, and a source without any adds nothing";
}
