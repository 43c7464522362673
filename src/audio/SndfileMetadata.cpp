// Metadata of the chunked formats through libsndfile: text, Broadcast WAV, cue points, sampler
// settings and chunks kept as they are. Where libsndfile has no way (AIFF markers and instruments, WAV
// cue labels and `inst`, a coding history without a line of its own), the chunk's bytes are built here
// and handed to its chunk API.
#include "audio/MetadataChunks.h"
#include "audio/MetadataIo.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace quorvale::audio::detail
{
namespace
{
typedef SF_BROADCAST_INFO_VAR(16384) BroadcastInfo;

// Chunks whose meaning does not depend on the samples' level, kept as they are.
struct KeptChunk
{
    const char* id;
    RawChunk::Family family;
};
constexpr KeptChunk kKeptChunks[] = {
    {"iXML", RawChunk::Family::any},  // production notes: project, scene, take, tape, …
    {"acid", RawChunk::Family::riff}, // loop tempo and beats
};

std::vector<Bytes> chunksNamed(SNDFILE* sf, const char* id)
{
    std::vector<Bytes> found;
    SF_CHUNK_INFO wanted{};
    std::memcpy(wanted.id, id, 4);
    wanted.id_size = 4;
    for (auto* it = sf_get_chunk_iterator(sf, &wanted); it != nullptr; it = sf_next_chunk_iterator(it))
    {
        SF_CHUNK_INFO chunk{};
        // A chunk too large to be written again is not read either (a damaged size could ask for
        // gigabytes).
        if (sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR || chunk.datalen > kMetadataHeaderBudget)
            continue;
        Bytes data(chunk.datalen);
        chunk.data = data.data();
        if (chunk.datalen == 0 || sf_get_chunk_data(it, &chunk) == SF_ERR_NO_ERROR)
            found.push_back(std::move(data));
    }
    return found;
}

std::string fixedText(const char* text, std::size_t width)
{
    return std::string(text, strnlen(text, width));
}

BroadcastExtension broadcastFrom(const BroadcastInfo& info)
{
    BroadcastExtension bext;
    bext.description = fixedText(info.description, sizeof info.description);
    bext.originator = fixedText(info.originator, sizeof info.originator);
    bext.originatorReference = fixedText(info.originator_reference, sizeof info.originator_reference);
    bext.originationDate = fixedText(info.origination_date, sizeof info.origination_date);
    bext.originationTime = fixedText(info.origination_time, sizeof info.origination_time);
    bext.timeReference =
        (static_cast<std::uint64_t>(info.time_reference_high) << 32) | info.time_reference_low;
    bext.version = info.version;
    std::memcpy(bext.umid.data(), info.umid, bext.umid.size());
    bext.loudnessValue = info.loudness_value;
    bext.loudnessRange = info.loudness_range;
    bext.maxTruePeakLevel = info.max_true_peak_level;
    bext.maxMomentaryLoudness = info.max_momentary_loudness;
    bext.maxShortTermLoudness = info.max_shortterm_loudness;
    const std::size_t historySize =
        std::min<std::size_t>(info.coding_history_size, sizeof info.coding_history);
    bext.codingHistory = fixedText(info.coding_history, historySize);
    return bext;
}

Instrument::LoopMode loopModeFrom(int mode)
{
    switch (mode)
    {
    case SF_LOOP_FORWARD:
        return Instrument::LoopMode::forward;
    case SF_LOOP_BACKWARD:
        return Instrument::LoopMode::backward;
    case SF_LOOP_ALTERNATING:
        return Instrument::LoopMode::alternating;
    default:
        return Instrument::LoopMode::none;
    }
}

int sndfileLoopMode(Instrument::LoopMode mode)
{
    switch (mode)
    {
    case Instrument::LoopMode::forward:
        return SF_LOOP_FORWARD;
    case Instrument::LoopMode::backward:
        return SF_LOOP_BACKWARD;
    case Instrument::LoopMode::alternating:
        return SF_LOOP_ALTERNATING;
    case Instrument::LoopMode::none:
        break;
    }
    return SF_LOOP_NONE;
}

std::vector<CuePoint> readCues(SNDFILE* sf)
{
    // More cue points than an AIFF can hold markers is a damaged count rather than a session.
    constexpr std::uint32_t kMostCues = 0x7fff;
    std::uint32_t count = 0;
    if (sf_command(sf, SFC_GET_CUE_COUNT, &count, sizeof count) != SF_TRUE || count == 0 || count > kMostCues)
        return {};
    // SF_CUES with room for `count` points: the count, then the points.
    const std::size_t bytes = sizeof(std::uint32_t) + count * sizeof(SF_CUE_POINT);
    std::vector<std::uint32_t> storage((bytes + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t));
    if (sf_command(sf, SFC_GET_CUE, storage.data(), static_cast<int>(bytes)) != SF_TRUE)
        return {};
    const auto* points = reinterpret_cast<const SF_CUE_POINT*>(storage.data() + 1);
    std::vector<CuePoint> cues;
    for (std::uint32_t i = 0; i < std::min(count, storage[0]); ++i)
        cues.push_back({static_cast<std::uint32_t>(points[i].indx), points[i].sample_offset,
                        fixedText(points[i].name, sizeof points[i].name)});
    return cues;
}

std::optional<Instrument> readInstrument(SNDFILE* sf, bool riff)
{
    std::optional<Instrument> instrument;
    SF_INSTRUMENT info{};
    // In WAV libsndfile reads only `smpl` (note, tuning, loops); the key and velocity ranges and the
    // gain are in `inst`.
    const bool hasSmpl = !riff || !chunksNamed(sf, "smpl").empty();
    if (hasSmpl && sf_command(sf, SFC_GET_INSTRUMENT, &info, sizeof info) == SF_TRUE)
    {
        Instrument in;
        in.baseNote = info.basenote;
        in.detuneCents = info.detune;
        // `smpl` tunes upwards only (0 to 99 cents above its note); the others from -50 to +50.
        if (riff && in.detuneCents > 50)
        {
            in.baseNote += 1;
            in.detuneCents -= 100;
        }
        if (!riff)
        {
            in.gainDb = info.gain;
            in.lowNote = info.key_lo;
            in.highNote = info.key_hi;
            in.lowVelocity = info.velocity_lo;
            in.highVelocity = info.velocity_hi;
        }
        for (int i = 0; i < std::clamp(info.loop_count, 0, 16); ++i)
            in.loops.push_back({loopModeFrom(info.loops[i].mode), info.loops[i].start, info.loops[i].end,
                                info.loops[i].count});
        instrument = in;
    }
    if (riff)
    {
        for (const auto& inst : chunksNamed(sf, "inst"))
        {
            Instrument in = instrument.value_or(Instrument{});
            if (!decodeWavInst(inst, in))
                continue;
            if (instrument) // `smpl` has the finer note and tuning
            {
                in.baseNote = instrument->baseNote;
                in.detuneCents = instrument->detuneCents;
            }
            instrument = in;
            break;
        }
    }
    return instrument;
}

bool isDefaultRange(const Instrument& in)
{
    return in.gainDb == 0 && in.lowNote == 0 && in.highNote == 127 && in.lowVelocity == 1 &&
           in.highVelocity == 127;
}

// Puts a chunk of `id` with `data` into the header; false when libsndfile refuses it.
bool setChunk(SNDFILE* sf, const char* id, const Bytes& data)
{
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, id, 4);
    chunk.id_size = 4;
    chunk.datalen = static_cast<unsigned>(data.size());
    chunk.data = const_cast<unsigned char*>(data.data());
    return sf_set_chunk(sf, &chunk) == SF_ERR_NO_ERROR;
}

bool writesField(ExportFormat format, int sndfileString)
{
    switch (sndfileString)
    {
    case SF_STR_TITLE:
    case SF_STR_ARTIST:
    case SF_STR_COPYRIGHT:
    case SF_STR_COMMENT:
        return true; // WAV INFO and AIFF text chunks
    case SF_STR_ALBUM:
    case SF_STR_DATE:
    case SF_STR_GENRE:
    case SF_STR_TRACKNUMBER:
        return format == ExportFormat::wav; // INFO only
    default:
        return false; // the software field is never carried; no INFO field holds a licence
    }
}

std::string writeCues(SNDFILE* sf, const std::vector<CuePoint>& cues)
{
    const std::size_t count = cues.size();
    const std::size_t bytes = sizeof(std::uint32_t) + count * sizeof(SF_CUE_POINT);
    std::vector<std::uint32_t> storage((bytes + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t), 0);
    storage[0] = static_cast<std::uint32_t>(count);
    auto* points = reinterpret_cast<SF_CUE_POINT*>(storage.data() + 1);
    for (std::size_t i = 0; i < count; ++i)
    {
        auto& point = points[i];
        point.indx = static_cast<std::int32_t>(cues[i].id);
        point.position = cues[i].frame;
        std::memcpy(&point.fcc_chunk, "data", 4);
        point.chunk_start = 0;
        point.block_start = 0;
        point.sample_offset = cues[i].frame;
        const std::size_t n = std::min(cues[i].label.size(), sizeof point.name - 1);
        std::memcpy(point.name, cues[i].label.data(), n);
        point.name[n] = '\0';
    }
    if (sf_command(sf, SFC_SET_CUE, storage.data(), static_cast<int>(bytes)) != SF_TRUE)
        return "cue points refused";
    return {};
}

std::string writeInstrument(SNDFILE* sf, const Instrument& in)
{
    SF_INSTRUMENT info{};
    info.gain = in.gainDb;
    // `smpl` tunes upwards only: a note tuned down is the note below tuned up (libsndfile would store a
    // negative tuning as a large upward one).
    int note = std::clamp(in.baseNote, 0, 127);
    int detune = std::clamp(in.detuneCents, -50, 50);
    if (detune < 0 && note > 0)
    {
        note -= 1;
        detune += 100;
    }
    info.basenote = static_cast<char>(note);
    info.detune = static_cast<char>(std::max(detune, 0));
    info.velocity_lo = static_cast<char>(std::clamp(in.lowVelocity, 0, 127));
    info.velocity_hi = static_cast<char>(std::clamp(in.highVelocity, 0, 127));
    info.key_lo = static_cast<char>(std::clamp(in.lowNote, 0, 127));
    info.key_hi = static_cast<char>(std::clamp(in.highNote, 0, 127));
    info.loop_count = static_cast<int>(std::min<std::size_t>(in.loops.size(), 16));
    for (int i = 0; i < info.loop_count; ++i)
    {
        const auto& loop = in.loops[static_cast<std::size_t>(i)];
        info.loops[i].mode = sndfileLoopMode(loop.mode);
        info.loops[i].start = loop.start;
        info.loops[i].end = loop.end;
        info.loops[i].count = loop.count;
    }
    if (sf_command(sf, SFC_SET_INSTRUMENT, &info, sizeof info) != SF_TRUE)
        return "sampler settings refused";
    return {};
}

const RawChunk* keptAdtl(const AudioMetadata& metadata)
{
    for (const auto& chunk : metadata.chunks)
        if (chunk.family == RawChunk::Family::riff && chunk.id == "LIST" && isAdtlList(chunk.data))
            return &chunk;
    return nullptr;
}

bool fits(RawChunk::Family family, ExportFormat format)
{
    return family == RawChunk::Family::any ||
           (family == RawChunk::Family::riff ? format == ExportFormat::wav : format == ExportFormat::aiff);
}
} // namespace

AudioMetadata readSndfileMetadata(SNDFILE* sf, int sndfileFormat)
{
    AudioMetadata metadata;
    const int type = sndfileFormat & SF_FORMAT_TYPEMASK;
    const bool riff = type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64;
    const bool aiff = type == SF_FORMAT_AIFF;

    for (const auto& field : kCommonTextFields)
        if (const char* value = sf_get_string(sf, field.sndfileString); value != nullptr && *value != '\0')
            metadata.text.push_back({field.key, value});

    if (riff)
    {
        auto info = std::make_unique<BroadcastInfo>();
        if (sf_command(sf, SFC_GET_BROADCAST_INFO, info.get(), sizeof *info) == SF_TRUE)
            metadata.broadcast = broadcastFrom(*info);
        metadata.cues = readCues(sf);
        if (!metadata.cues.empty())
            for (auto& list : chunksNamed(sf, "LIST"))
                if (isAdtlList(list))
                    metadata.chunks.push_back({RawChunk::Family::riff, "LIST", std::move(list)});
    }
    if (aiff)
        for (const auto& mark : chunksNamed(sf, "MARK"))
            metadata.cues = decodeAiffMarkers(mark);
    if (riff || aiff)
    {
        metadata.instrument = readInstrument(sf, riff);
        for (const auto& kept : kKeptChunks)
            if (kept.family == RawChunk::Family::any || riff == (kept.family == RawChunk::Family::riff))
                for (auto& data : chunksNamed(sf, kept.id))
                    metadata.chunks.push_back({kept.family, kept.id, std::move(data)});
    }
    return metadata;
}

std::string writeSndfileMetadata(SNDFILE* sf, ExportFormat format, bool rf64, const AudioMetadata& metadata)
{
    std::size_t budget = kMetadataHeaderBudget;
    const auto take = [&budget](std::size_t bytes)
    {
        if (bytes + 8 > budget)
            return false;
        budget -= bytes + 8;
        return true;
    };

    for (const auto& field : kCommonTextFields)
    {
        if (!writesField(format, field.sndfileString))
            continue;
        std::string value = metadata.textValue(field.key);
        if (value.empty() && field.sndfileString == SF_STR_COMMENT)
            value = metadata.textValue("DESCRIPTION"); // the other name Vorbis comments use
        if (value.empty() || !take(value.size()))
            continue;
        if (sf_set_string(sf, field.sndfileString, value.c_str()) != 0)
            return sf_strerror(sf);
    }

    if (format == ExportFormat::wav)
    {
        if (metadata.broadcast)
        {
            // Written as bytes: libsndfile's own way appends a coding history line naming itself.
            const auto bext = encodeBext(*metadata.broadcast);
            if (take(bext.size()) && !setChunk(sf, "bext", bext))
                return "broadcast extension refused";
        }
        // libsndfile writes cue points and sampler settings into WAV files only, not into RF64.
        if (!rf64 && !metadata.cues.empty() && take(metadata.cues.size() * 24 + 4))
        {
            if (const auto error = writeCues(sf, metadata.cues); !error.empty())
                return error;
            // Its cue chunk carries no labels; they go in an associated-data list, the source's own
            // when it had one (with its notes and regions), else one built from the labels.
            const RawChunk* kept = keptAdtl(metadata);
            std::optional<Bytes> fitted;
            if (kept != nullptr)
                fitted = listInFourByteUnits(kept->data);
            const Bytes adtl = fitted ? *fitted : encodeAdtlLabels(metadata.cues);
            if (!adtl.empty() && take(adtl.size()) && !setChunk(sf, "LIST", adtl))
                return "cue labels refused";
        }
        if (!rf64 && metadata.instrument)
        {
            if (const auto error = writeInstrument(sf, *metadata.instrument); !error.empty())
                return error;
            if (!isDefaultRange(*metadata.instrument) &&
                !setChunk(sf, "inst", encodeWavInst(*metadata.instrument)))
                return "sampler settings refused";
        }
    }
    else if (!metadata.cues.empty() || metadata.instrument)
    {
        // AIFF: libsndfile writes neither markers nor instruments. Marker ids are 1…32767 there.
        std::vector<CuePoint> markers = metadata.cues;
        if (markers.size() > 0x7fff)
            markers.resize(0x7fff);
        for (std::size_t i = 0; i < markers.size(); ++i)
            markers[i].id = static_cast<std::uint32_t>(i + 1);
        Bytes inst;
        if (metadata.instrument)
            inst = encodeAiffInstrument(*metadata.instrument, markers);
        const auto mark = encodeAiffMarkers(markers);
        // The instrument's loops point at markers: both are written or neither.
        if (take(mark.size() + inst.size()))
        {
            if (!markers.empty() && !setChunk(sf, "MARK", mark))
                return "markers refused";
            if (!inst.empty() && !setChunk(sf, "INST", inst))
                return "instrument refused";
        }
    }

    for (const auto& chunk : metadata.chunks)
    {
        if (chunk.id == "LIST" || !fits(chunk.family, format) || !take(chunk.data.size()))
            continue;
        if (!setChunk(sf, chunk.id.c_str(), chunk.data))
            return "chunk " + chunk.id + " refused";
    }
    return {};
}

} // namespace quorvale::audio::detail
