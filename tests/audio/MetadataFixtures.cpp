/*
 * Builds audio fixture files that carry metadata, and reads files back into plain views that tests
 * can compare. makeWav, makeAiff and makeOggVorbis open a stereo 48 kHz file through
 * openForWriting and set strings, broadcast info, cues, instrument data and raw chunks. They then
 * call finish, which writes the tone and closes the file, so all metadata has to be set before
 * that call. makeFlac writes its audio through libsndfile first, then reopens the finished file
 * with libFLAC's metadata chain to add comments and pictures. viewSndfile and viewFlac read a file
 * back block by block, and every failure in this file throws std::runtime_error.
 */
#include "MetadataFixtures.h"

#include "ExternalEncoders.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <FLAC/metadata.h>
#include <cstring>
#include <memory>
#include <sndfile.h>
#include <stdexcept>

namespace quorvale::testing
{
namespace
{
// The reading buffer leaves room for 16384 bytes of coding history; viewSndfile clamps the stated
// history size to that same bound.
typedef SF_BROADCAST_INFO_VAR(16384) BroadcastInfo;
// libsndfile takes a smaller one for writing.
typedef SF_BROADCAST_INFO_VAR(1024) BroadcastInfoToWrite;

// Appends the low `bytes` bytes of `value`, most significant first; for example 0x0102 with 2
// bytes gives 01 02.
void putBig(Bytes& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Appends the low `bytes` bytes of `value`, least significant first; for example 16 with 4 bytes
// gives 10 00 00 00.
void putLittle(Bytes& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Copies at most `width` bytes and adds no terminator, so the field must already be zeroed; text
// of `width` bytes or more fills the field completely, and `fixed` reads it back bounded by the
// same width.
void copyText(char* field, std::size_t width, const std::string& text)
{
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// The chunk points straight at the bytes of `data`, so the const_cast only satisfies the non-const
// struct field; the id is always taken as exactly four bytes, and a refusal throws with that id.
void setChunk(SNDFILE* sf, const char* id, const Bytes& data)
{
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, id, 4);
    chunk.id_size = 4;
    chunk.datalen = static_cast<unsigned>(data.size());
    chunk.data = const_cast<unsigned char*>(data.data());
    if (sf_set_chunk(sf, &chunk) != SF_ERR_NO_ERROR)
        throw std::runtime_error(std::string("chunk refused: ") + id);
}

// Resets the caller's SF_INFO to two channels at 48 kHz in the given format; on failure the
// message carries libsndfile's last error, and on success the handle is meant to end in finish.
SNDFILE* openForWriting(const std::filesystem::path& file, int format, SF_INFO& info)
{
    info = {};
    info.channels = 2;
    info.samplerate = 48000;
    info.format = format;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sf == nullptr)
        throw std::runtime_error(std::string("cannot write ") + file.string() + ": " + sf_strerror(nullptr));
    return sf;
}

// Writes two seconds of a 440 Hz stereo sine at 0.25 amplitude (96000 frames), then closes the
// handle even after a short write, and only throws after closing.
void finish(SNDFILE* sf)
{
    const auto tone = sine(2, 48000, 2.0, 440.0, 0.25);
    std::vector<float> interleaved;
    // Interleaves frame by frame: frame i of channel 0, then frame i of channel 1.
    for (std::size_t i = 0; i < tone[0].size(); ++i)
        for (const auto& channel : tone)
            interleaved.push_back(channel[i]);
    const auto frames = static_cast<sf_count_t>(tone[0].size());
    const bool ok = sf_writef_float(sf, interleaved.data(), frames) == frames;
    sf_close(sf);
    if (!ok)
        throw std::runtime_error("write failed");
}

// Stops at the first string libsndfile refuses and throws with its value; strings set before that
// one stay set.
void setStrings(SNDFILE* sf, const Strings& strings)
{
    for (const auto& [kind, value] : strings)
        if (sf_set_string(sf, kind, value.c_str()) != 0)
            throw std::runtime_error("string refused: " + value);
}

// Builds the body of a LIST chunk: "adtl", then one "labl" sub-chunk per cue, holding a size of 4
// + label length + 1, the cue id, the label, a zero, and a pad byte when the total is odd;
// lastSize records where the size field of the last label sits.
Bytes adtlLabels(const std::vector<SourceCue>& cues)
{
    Bytes out{'a', 'd', 't', 'l'};
    std::size_t lastSize = 0;
    for (const auto& cue : cues)
    {
        out.insert(out.end(), {'l', 'a', 'b', 'l'});
        lastSize = out.size();
        putLittle(out, static_cast<std::uint32_t>(4 + cue.label.size() + 1), 4);
        putLittle(out, cue.id, 4);
        out.insert(out.end(), cue.label.begin(), cue.label.end());
        out.push_back(0);
        if (out.size() % 2 != 0)
            out.push_back(0);
    }
    // libsndfile pads what it is given to four bytes and then cannot read a list ending in padding: the
    // last label takes the zeros (after its terminating zero).
    while (out.size() % 4 != 0)
        out.push_back(0);
    // The last label's size is rewritten to cover everything up to the end. Example with one label
    // "A": adtl(4) + labl(4) + size(4) + id(4) + "A\0"(2) gives 18 bytes, padded to 20; lastSize
    // is 8, so the size becomes 20 - 12 = 8 instead of 6.
    const auto size = static_cast<std::uint32_t>(out.size() - (lastSize + 4));
    for (int i = 0; i < 4; ++i)
        out[lastSize + static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
    return out;
}

// Reads a fixed-width text field that may lack a terminator, stopping at the first zero or at
// `width`.
std::string fixed(const char* text, std::size_t width)
{
    return std::string(text, strnlen(text, width));
}

// Visits every chunk libsndfile's iterator reports and hands `fn` a four-character id and the
// chunk bytes; a chunk whose size or data cannot be fetched is skipped without notice.
template <typename Fn> void forEachChunk(SNDFILE* sf, Fn&& fn)
{
    for (auto* it = sf_get_chunk_iterator(sf, nullptr); it != nullptr; it = sf_next_chunk_iterator(it))
    {
        SF_CHUNK_INFO chunk{};
        if (sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR)
            continue;
        // The id comes with the data. The samples are not metadata (and an RF64 data chunk states a
        // size of 4 GiB here): at most 1 MiB of any chunk is read.
        chunk.datalen = std::min(chunk.datalen, 1u << 20);
        Bytes data(chunk.datalen);
        chunk.data = data.data();
        if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR)
            continue;
        // The id is clipped to four bytes, so a shorter reported id keeps its own length.
        const std::string id(chunk.id, std::min<unsigned>(chunk.id_size, 4));
        // Sample chunks are still reported, but with empty bytes, so tests can check their order
        // without comparing audio.
        if (id == "data" || id == "SSND")
            data.clear();
        fn(id, std::move(data));
    }
}
} // namespace

// The order of steps is strings, bext, cues with their adtl labels, instrument (through libsndfile
// and as a raw "inst" chunk), iXML, and then finish, which writes the samples and closes the file.
void makeWav(const std::filesystem::path& file, int format, const Strings& strings,
             const std::optional<SourceBext>& bext, const std::vector<SourceCue>& cues,
             const std::optional<SourceInstrument>& instrument, const std::string& ixml)
{
    SF_INFO info;
    SNDFILE* sf = openForWriting(file, format, info);
    setStrings(sf, strings);
    if (bext)
    {
        // Allocated on the heap and zeroed, so that every text field left short ends in zeros.
        auto b = std::make_unique<BroadcastInfoToWrite>();
        std::memset(b.get(), 0, sizeof *b);
        copyText(b->description, sizeof b->description, bext->description);
        copyText(b->originator, sizeof b->originator, bext->originator);
        copyText(b->originator_reference, sizeof b->originator_reference, bext->originatorReference);
        // The date is limited to 10 characters and the time to 8, with no terminator, which fits
        // the fixed fields.
        std::memcpy(b->origination_date, bext->date.data(), std::min<std::size_t>(bext->date.size(), 10));
        std::memcpy(b->origination_time, bext->time.data(), std::min<std::size_t>(bext->time.size(), 8));
        // The 64-bit time reference is split into two halves; for example 0x100000002 gives low 2
        // and high 1, and viewSndfile joins them back together.
        b->time_reference_low = static_cast<std::uint32_t>(bext->timeReference);
        b->time_reference_high = static_cast<std::uint32_t>(bext->timeReference >> 32);
        b->version = static_cast<short>(bext->version);
        // Always copies 64 bytes, so the source umid must hold at least that many.
        std::memcpy(b->umid, bext->umid.data(), 64);
        b->loudness_value = bext->loudnessValue;
        b->loudness_range = bext->loudnessRange;
        b->max_true_peak_level = bext->maxTruePeak;
        b->max_momentary_loudness = bext->maxMomentary;
        b->max_shortterm_loudness = bext->maxShortTerm;
        // The limit is one byte short of the field, so the memset zero in the last byte keeps the
        // copied history terminated.
        std::strncpy(b->coding_history, bext->codingHistory.c_str(), sizeof b->coding_history - 1);
        b->coding_history_size = static_cast<std::uint32_t>(bext->codingHistory.size());
        if (sf_command(sf, SFC_SET_BROADCAST_INFO, b.get(), sizeof *b) != SF_TRUE)
            throw std::runtime_error("bext refused");
    }
    if (!cues.empty())
    {
        // libsndfile's cue buffer is a uint32 count followed by the points; the storage rounds
        // down to whole words and then adds one, so `bytes` always fits.
        const std::size_t bytes = sizeof(std::uint32_t) + cues.size() * sizeof(SF_CUE_POINT);
        std::vector<std::uint32_t> storage(bytes / sizeof(std::uint32_t) + 1, 0);
        storage[0] = static_cast<std::uint32_t>(cues.size());
        auto* points = reinterpret_cast<SF_CUE_POINT*>(storage.data() + 1);
        for (std::size_t i = 0; i < cues.size(); ++i)
        {
            points[i].indx = static_cast<std::int32_t>(cues[i].id);
            // The frame goes into both position and sample_offset; viewSndfile reads it back from
            // sample_offset.
            points[i].position = cues[i].frame;
            std::memcpy(&points[i].fcc_chunk, "data", 4);
            points[i].sample_offset = cues[i].frame;
        }
        if (sf_command(sf, SFC_SET_CUE, storage.data(), static_cast<int>(bytes)) != SF_TRUE)
            throw std::runtime_error("cues refused");
        // The labels are matched to their cues by id in a separate adtl LIST chunk.
        setChunk(sf, "LIST", adtlLabels(cues));
    }
    if (instrument)
    {
        SF_INSTRUMENT in{};
        // `smpl` tunes upwards only, and libsndfile stores what it is given: a note tuned down is
        // the note below tuned up.
        const bool down = instrument->detune < 0;
        // For example, base note 60 with detune -10 is stored as note 59 with detune 90.
        in.basenote = static_cast<char>(instrument->baseNote - (down ? 1 : 0));
        in.detune = static_cast<char>(instrument->detune + (down ? 100 : 0));
        in.gain = 1;
        in.key_lo = 0;
        in.key_hi = 127;
        in.velocity_lo = 1;
        in.velocity_hi = 127;
        // A loop end of 0 means no loop, and loop_count stays 0.
        if (instrument->loopEnd != 0)
        {
            in.loop_count = 1;
            in.loops[0].mode = SF_LOOP_FORWARD;
            in.loops[0].start = instrument->loopStart;
            in.loops[0].end = instrument->loopEnd;
        }
        if (sf_command(sf, SFC_SET_INSTRUMENT, &in, sizeof in) != SF_TRUE)
            throw std::runtime_error("instrument refused");
        // The raw inst chunk keeps the caller's values unshifted, in the order note, detune, gain,
        // low note, high note, low velocity, high velocity. Gain goes through int8 so that a
        // negative gain keeps its two's complement byte.
        setChunk(sf, "inst",
                 {static_cast<unsigned char>(instrument->baseNote),
                  static_cast<unsigned char>(instrument->detune),
                  static_cast<unsigned char>(static_cast<std::int8_t>(instrument->gain)),
                  static_cast<unsigned char>(instrument->lowNote),
                  static_cast<unsigned char>(instrument->highNote),
                  static_cast<unsigned char>(instrument->lowVelocity),
                  static_cast<unsigned char>(instrument->highVelocity)});
    }
    // An empty string writes no iXML chunk at all.
    if (!ixml.empty())
        setChunk(sf, "iXML", Bytes(ixml.begin(), ixml.end()));
    finish(sf);
}

// The MARK chunk is built by hand in big-endian order: a 2-byte count, then for each marker a
// 2-byte id, a 4-byte frame and a counted string. The string is padded so that the length byte
// plus the text is even: "A" takes 2 bytes, while "AB" takes 3 plus a pad byte.
void makeAiff(const std::filesystem::path& file, int format, const Strings& strings,
              const std::vector<SourceCue>& markers, const std::optional<SourceInstrument>& instrument)
{
    SF_INFO info;
    SNDFILE* sf = openForWriting(file, format, info);
    setStrings(sf, strings);
    if (!markers.empty())
    {
        Bytes mark;
        putBig(mark, static_cast<std::uint32_t>(markers.size()), 2);
        for (const auto& m : markers)
        {
            putBig(mark, m.id, 2);
            putBig(mark, m.frame, 4);
            mark.push_back(static_cast<unsigned char>(m.label.size()));
            mark.insert(mark.end(), m.label.begin(), m.label.end());
            if ((m.label.size() + 1) % 2 != 0)
                mark.push_back(0);
        }
        setChunk(sf, "MARK", mark);
    }
    if (instrument)
    {
        // The INST loop refers to markers by id, so each loop end must fall on a marker's frame,
        // or the whole fixture fails.
        const auto idAt = [&markers](std::uint32_t frame) -> std::uint32_t
        {
            for (const auto& m : markers)
                if (m.frame == frame)
                    return m.id;
            throw std::runtime_error("an AIFF loop needs markers at its ends");
        };
        // Layout of the 20 bytes: bytes 0–5 are notes and velocities, 6–7 are the big-endian gain,
        // 8–13 are the sustain loop (mode, begin marker and end marker, two bytes each), and 14–19
        // are the release loop.
        Bytes inst(20, 0); // no release loop: its six bytes stay zero
        inst[0] = static_cast<unsigned char>(instrument->baseNote);
        inst[1] = static_cast<unsigned char>(instrument->detune);
        inst[2] = static_cast<unsigned char>(instrument->lowNote);
        inst[3] = static_cast<unsigned char>(instrument->highNote);
        inst[4] = static_cast<unsigned char>(instrument->lowVelocity);
        inst[5] = static_cast<unsigned char>(instrument->highVelocity);
        // Gain is stored as a two's complement 16-bit value; for example -3 becomes 0xFFFD,
        // written as FF FD.
        const auto gain = static_cast<std::uint16_t>(static_cast<std::int16_t>(instrument->gain));
        inst[6] = static_cast<unsigned char>(gain >> 8);
        inst[7] = static_cast<unsigned char>(gain);
        if (instrument->loopEnd != 0)
        {
            inst[9] = 1; // forward
            // Only the low byte of each two-byte marker id is set; the high bytes stay zero.
            inst[11] = static_cast<unsigned char>(idAt(instrument->loopStart));
            inst[13] = static_cast<unsigned char>(idAt(instrument->loopEnd));
        }
        setChunk(sf, "INST", inst);
    }
    finish(sf);
}

// The audio is written first as 24-bit FLAC through libsndfile, then the finished file is edited
// through a libFLAC metadata chain.
void makeFlac(const std::filesystem::path& file, const std::vector<std::string>& comments,
              const std::vector<SourcePicture>& pictures)
{
    SF_INFO info;
    finish(openForWriting(file, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, info));
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    if (!FLAC__metadata_chain_read(chain, file.c_str()))
        throw std::runtime_error("libFLAC cannot read the fixture");
    FLAC__metadata_iterator_init(it, chain);
    bool found = false;
    // Stops on the first Vorbis comment block; when there is none, the iterator is left on the
    // last block and `found` is false.
    while (!(found = FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_VORBIS_COMMENT) &&
           FLAC__metadata_iterator_next(it))
    {
    }
    if (!found)
    {
        // Without a comment block, a new one is inserted right after the first block, and the
        // iterator moves onto it.
        FLAC__metadata_iterator_init(it, chain);
        FLAC__metadata_iterator_insert_block_after(
            it, FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
    }
    // Either way, the iterator now sits on the comment block that receives the comments.
    FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
    for (const auto& comment : comments)
    {
        FLAC__StreamMetadata_VorbisComment_Entry entry{
            static_cast<FLAC__uint32>(comment.size()),
            reinterpret_cast<FLAC__byte*>(const_cast<char*>(comment.c_str()))};
        // Each entry is copied by libFLAC (copy=true) and is used exactly as given, such as
        // "TITLE=x".
        FLAC__metadata_object_vorbiscomment_append_comment(block, entry, true);
    }
    for (const auto& picture : pictures)
    {
        auto* p = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
        p->data.picture.type = static_cast<FLAC__StreamMetadata_Picture_Type>(picture.type);
        FLAC__metadata_object_picture_set_mime_type(p, const_cast<char*>(picture.mimeType.c_str()), true);
        FLAC__metadata_object_picture_set_description(
            p, reinterpret_cast<FLAC__byte*>(const_cast<char*>(picture.description.c_str())), true);
        // A local copy gives libFLAC the non-const pointer it takes; it copies the data again
        // because copy is true.
        auto data = picture.data;
        FLAC__metadata_object_picture_set_data(p, data.data(), static_cast<FLAC__uint32>(data.size()), true);
        p->data.picture.width = picture.width;
        p->data.picture.height = picture.height;
        p->data.picture.depth = 24;
        // Each picture goes in after the iterator's current block and the iterator moves onto it,
        // so the pictures follow the comment block in the order given.
        FLAC__metadata_iterator_insert_block_after(it, p);
    }
    // Padding may be used, and the file's timestamps are not preserved.
    const bool ok = FLAC__metadata_chain_write(chain, true, false);
    FLAC__metadata_iterator_delete(it);
    FLAC__metadata_chain_delete(chain);
    if (!ok)
        throw std::runtime_error("libFLAC cannot write the fixture");
}

void makeOggVorbis(const std::filesystem::path& file, const Strings& strings)
{
    SF_INFO info;
    SNDFILE* sf = openForWriting(file, SF_FORMAT_OGG | SF_FORMAT_VORBIS, info);
    setStrings(sf, strings);
    finish(sf);
}

// Reads the strings, broadcast info, cues and instrument that libsndfile can parse, then the raw
// chunks, so tests can compare parsed values with the exact bytes.
SndfileView viewSndfile(const std::filesystem::path& file)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    if (sf == nullptr)
        throw std::runtime_error("libsndfile cannot read " + file.string());
    SndfileView view;
    view.frames = info.frames;
    // Every string kind in libsndfile's range is tried, and absent kinds are left out of the map.
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (const char* value = sf_get_string(sf, kind); value != nullptr)
            view.strings[kind] = value;
    auto b = std::make_unique<BroadcastInfo>();
    if (sf_command(sf, SFC_GET_BROADCAST_INFO, b.get(), sizeof *b) == SF_TRUE)
    {
        SourceBext bext;
        bext.description = fixed(b->description, sizeof b->description);
        bext.originator = fixed(b->originator, sizeof b->originator);
        bext.originatorReference = fixed(b->originator_reference, sizeof b->originator_reference);
        bext.date = fixed(b->origination_date, sizeof b->origination_date);
        bext.time = fixed(b->origination_time, sizeof b->origination_time);
        bext.timeReference = (std::uint64_t{b->time_reference_high} << 32) | b->time_reference_low;
        bext.version = b->version;
        bext.umid.assign(b->umid, b->umid + 64);
        bext.loudnessValue = b->loudness_value;
        bext.loudnessRange = b->loudness_range;
        bext.maxTruePeak = b->max_true_peak_level;
        bext.maxMomentary = b->max_momentary_loudness;
        bext.maxShortTerm = b->max_shortterm_loudness;
        // The coding history is bounded both by its stated size and by the size of the read
        // buffer.
        bext.codingHistory = fixed(b->coding_history, std::min<std::size_t>(b->coding_history_size, 16384));
        view.bext = bext;
    }
    std::uint32_t count = 0;
    // The count is fetched first so that the buffer can be sized; the same count-plus-points
    // layout as in makeWav is used.
    if (sf_command(sf, SFC_GET_CUE_COUNT, &count, sizeof count) == SF_TRUE && count > 0)
    {
        const std::size_t bytes = sizeof(std::uint32_t) + count * sizeof(SF_CUE_POINT);
        std::vector<std::uint32_t> storage(bytes / sizeof(std::uint32_t) + 1, 0);
        if (sf_command(sf, SFC_GET_CUE, storage.data(), static_cast<int>(bytes)) == SF_TRUE)
        {
            const auto* points = reinterpret_cast<const SF_CUE_POINT*>(storage.data() + 1);
            // The loop uses the count libsndfile wrote into the buffer's first word.
            for (std::uint32_t i = 0; i < storage[0]; ++i)
                view.cues.push_back({static_cast<std::uint32_t>(points[i].indx), points[i].sample_offset,
                                     fixed(points[i].name, sizeof points[i].name)});
        }
    }
    SF_INSTRUMENT in{};
    if (sf_command(sf, SFC_GET_INSTRUMENT, &in, sizeof in) == SF_TRUE)
    {
        SourceInstrument instrument;
        instrument.baseNote = in.basenote;
        instrument.detune = in.detune;
        instrument.gain = in.gain;
        instrument.lowNote = in.key_lo;
        instrument.highNote = in.key_hi;
        instrument.lowVelocity = in.velocity_lo;
        instrument.highVelocity = in.velocity_hi;
        if (in.loop_count > 0)
        {
            instrument.loopStart = in.loops[0].start;
            instrument.loopEnd = in.loops[0].end;
        }
        view.instrument = instrument;
    }
    // chunkIds keeps every id in file order, duplicates included, and lists keeps every LIST body.
    forEachChunk(sf,
                 [&view](const std::string& id, Bytes data)
                 {
                     view.chunkIds.push_back(id);
                     if (id == "LIST")
                         view.lists.push_back(data);
                     view.chunks.emplace(id, std::move(data));
                 });
    sf_close(sf);
    return view;
}

// Walks every metadata block in order; do-while handles the first block before the iterator
// advances, and records each block's type.
FlacView viewFlac(const std::filesystem::path& file)
{
    FlacView view;
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    if (!FLAC__metadata_chain_read(chain, file.c_str()))
        throw std::runtime_error("libFLAC cannot read " + file.string());
    FLAC__metadata_iterator_init(it, chain);
    do
    {
        const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
        view.blockTypes.push_back(block->type);
        if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            for (FLAC__uint32 i = 0; i < block->data.vorbis_comment.num_comments; ++i)
            {
                const auto& c = block->data.vorbis_comment.comments[i];
                // Comment entries carry a length and are read by that length, not up to a
                // terminator.
                view.comments.emplace_back(reinterpret_cast<const char*>(c.entry), c.length);
            }
        if (block->type == FLAC__METADATA_TYPE_PICTURE)
        {
            const auto& p = block->data.picture;
            view.pictures.push_back({static_cast<std::uint32_t>(p.type), p.mime_type,
                                     reinterpret_cast<const char*>(p.description), p.width, p.height,
                                     Bytes(p.data, p.data + p.data_length)});
        }
    } while (FLAC__metadata_iterator_next(it));
    FLAC__metadata_iterator_delete(it);
    FLAC__metadata_chain_delete(chain);
    return view;
}

// Has FFmpeg render one red 8x8 frame as cover.png in `folder` and returns the file's bytes; a
// failed run throws.
Bytes makePng(const std::filesystem::path& folder)
{
    const auto png = folder / "cover.png";
    if (!runFfmpeg("-f lavfi -i color=c=red:s=8x8 -frames:v 1 " + shellQuote(png)))
        throw std::runtime_error("ffmpeg made no picture");
    const auto text = readFile(png);
    return Bytes(text.begin(), text.end());
}

// Lays out a FLAC PICTURE block body with big-endian 32-bit fields: type, MIME length and text,
// description length and text, width, height, depth 24, colour count 0, and data length and data.
Bytes pictureBlockBody(const SourcePicture& picture)
{
    Bytes out;
    putBig(out, picture.type, 4);
    putBig(out, static_cast<std::uint32_t>(picture.mimeType.size()), 4);
    out.insert(out.end(), picture.mimeType.begin(), picture.mimeType.end());
    putBig(out, static_cast<std::uint32_t>(picture.description.size()), 4);
    out.insert(out.end(), picture.description.begin(), picture.description.end());
    putBig(out, picture.width, 4);
    putBig(out, picture.height, 4);
    putBig(out, 24, 4); // depth
    putBig(out, 0, 4);  // colours
    putBig(out, static_cast<std::uint32_t>(picture.data.size()), 4);
    out.insert(out.end(), picture.data.begin(), picture.data.end());
    return out;
}

// Standard base64 with '=' padding, turning each group of three bytes into four characters; empty
// input gives an empty string. Example: "Ma" is 0x4D 0x61, so n = 0x4D6100, which splits into 19,
// 22 and 4, giving "TWE=".
std::string base64(const Bytes& bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3)
    {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) |
                                (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

} // namespace quorvale::testing
