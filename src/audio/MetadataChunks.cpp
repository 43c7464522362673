/*
 * Encodes and decodes the payloads of WAV and AIFF metadata chunks: the broadcast extension, WAV
 * and AIFF instrument data, adtl label lists and AIFF markers. WAV values are written
 * little-endian and AIFF values big-endian through small put/get helpers. Out-of-range fields are
 * clamped rather than rejected. encodeAiffInstrument may add markers to the list it is given, so
 * those markers must be encoded after it for its loop ids to resolve.
 */
#include "audio/MetadataChunks.h"

#include <algorithm>
#include <cstdint>

namespace quorvale::audio::detail
{
namespace
{
// Writes the low byte first and keeps only `bytes` of them. Example: 0x1234 in 2 bytes gives 34
// 12.
void putLittle(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void putBig(Bytes& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The caller must make sure all `bytes` from `at` lie inside `in`.
std::uint32_t getBig(const Bytes& in, std::size_t at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | in[at + static_cast<std::size_t>(i)];
    return value;
}

// A text field of fixed width: cut to fit, the rest filled with zero bytes.
void putFixedText(Bytes& out, const std::string& text, std::size_t width)
{
    const std::size_t n = std::min(text.size(), width);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), width - n, 0);
}

void putId(Bytes& out, const char* id)
{
    out.insert(out.end(), id, id + 4);
}

unsigned char clampByte(int value, int low, int high)
{
    return static_cast<unsigned char>(std::clamp(value, low, high));
}
} // namespace

Bytes encodeBext(const BroadcastExtension& bext)
{
    Bytes out;
    // The 602 fixed bytes are 338 of text fields, 8 of time reference, 2 of version, 10 of
    // loudness, 180 reserved, and 64 for the UMID.
    out.reserve(602 + bext.codingHistory.size() + 1);
    putFixedText(out, bext.description, 256);
    putFixedText(out, bext.originator, 32);
    putFixedText(out, bext.originatorReference, 32);
    putFixedText(out, bext.originationDate, 10);
    putFixedText(out, bext.originationTime, 8);
    putLittle(out, bext.timeReference, 8); // low then high 32 bits: one little-endian 64-bit value
    putLittle(out, static_cast<std::uint16_t>(bext.version), 2);
    out.insert(out.end(), bext.umid.begin(), bext.umid.end());
    for (const std::int16_t loudness : {bext.loudnessValue, bext.loudnessRange, bext.maxTruePeakLevel,
                                        bext.maxMomentaryLoudness, bext.maxShortTermLoudness})
        putLittle(out, static_cast<std::uint16_t>(loudness), 2);
    out.insert(out.end(), 180, 0); // reserved
    out.insert(out.end(), bext.codingHistory.begin(), bext.codingHistory.end());
    out.push_back(0); // the history is read as a terminated string
    return out;
}

Bytes encodeWavInst(const Instrument& instrument)
{
    // Order: base note, detune, gain, low note, high note, low velocity, high velocity. Detune and
    // gain are stored as signed bytes, so a detune of -3 becomes 0xFD.
    return {clampByte(instrument.baseNote, 0, 127),
            static_cast<unsigned char>(static_cast<std::int8_t>(std::clamp(instrument.detuneCents, -50, 50))),
            static_cast<unsigned char>(static_cast<std::int8_t>(std::clamp(instrument.gainDb, -64, 64))),
            clampByte(instrument.lowNote, 0, 127),
            clampByte(instrument.highNote, 0, 127),
            clampByte(instrument.lowVelocity, 1, 127),
            clampByte(instrument.highVelocity, 1, 127)};
}

// Needs at least seven bytes, and any extra bytes are ignored. Detune and gain are read back as
// signed.
bool decodeWavInst(const Bytes& payload, Instrument& instrument)
{
    if (payload.size() < 7)
        return false;
    instrument.baseNote = payload[0];
    instrument.detuneCents = static_cast<std::int8_t>(payload[1]);
    instrument.gainDb = static_cast<std::int8_t>(payload[2]);
    instrument.lowNote = payload[3];
    instrument.highNote = payload[4];
    instrument.lowVelocity = payload[5];
    instrument.highVelocity = payload[6];
    return true;
}

// Each cue with a label becomes a labl sub-chunk, sized as the 4-byte cue id plus the label and
// its terminator. Example: "Hook" gives size 9 and one pad byte. When no cue has a label, the
// result is empty.
Bytes encodeAdtlLabels(const std::vector<CuePoint>& cues)
{
    Bytes out;
    putId(out, "adtl");
    for (const auto& cue : cues)
    {
        if (cue.label.empty())
            continue;
        putId(out, "labl");
        putLittle(out, 4 + cue.label.size() + 1, 4);
        putLittle(out, cue.id, 4);
        out.insert(out.end(), cue.label.begin(), cue.label.end());
        out.push_back(0);
        if (out.size() % 2 != 0)
            out.push_back(0); // sub-chunks start on even offsets; the pad is not counted
    }
    if (out.size() == 4)
        return {};
    return listInFourByteUnits(std::move(out)).value_or(Bytes{});
}

// Walks the sub-chunks after the 4-byte list type; each is an 8-byte header, its size and a pad
// when the size is odd. It fails unless at least one sub-chunk is found and the walk ends exactly
// at the payload's end. The total is then padded to a multiple of four by growing the last
// sub-chunk's size. Example: a lone "Hook" list of 22 bytes gets 2 zeros, and the sub-chunk at 4
// gets size 24 - 12 = 12.
std::optional<Bytes> listInFourByteUnits(Bytes payload)
{
    std::size_t at = 4; // after the list type
    std::size_t last = 0;
    while (at + 8 <= payload.size())
    {
        last = at;
        const std::uint32_t size = std::uint32_t{payload[at + 4]} | (std::uint32_t{payload[at + 5]} << 8) |
                                   (std::uint32_t{payload[at + 6]} << 16) |
                                   (std::uint32_t{payload[at + 7]} << 24);
        at += 8 + std::size_t{size} + (size % 2);
    }
    // The first sub-chunk starts at 4, so a `last` of 0 means none was found.
    if (last == 0 || at != payload.size())
        return std::nullopt;
    // The zeros land after the last sub-chunk's own data (after a label's terminating zero, say), where
    // they change nothing it says.
    const std::size_t extra = (4 - payload.size() % 4) % 4;
    if (extra != 0)
    {
        payload.insert(payload.end(), extra, 0);
        const auto size = static_cast<std::uint32_t>(payload.size() - (last + 8));
        for (int i = 0; i < 4; ++i)
            payload[last + 4 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
    }
    return payload;
}

bool isAdtlList(const Bytes& payload)
{
    return payload.size() >= 4 && std::equal(payload.begin(), payload.begin() + 4, "adtl");
}

Bytes encodeAiffMarkers(const std::vector<CuePoint>& markers)
{
    Bytes out;
    // The marker count is limited to 32767.
    const auto count = std::min<std::size_t>(markers.size(), 0x7fff);
    putBig(out, static_cast<std::uint32_t>(count), 2);
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& marker = markers[i];
        putBig(out, marker.id, 2);
        putBig(out, marker.frame, 4);
        // A Pascal string: length byte, text, and a pad byte when the two together are odd.
        const std::size_t length = std::min<std::size_t>(marker.label.size(), 255);
        out.push_back(static_cast<unsigned char>(length));
        out.insert(out.end(), marker.label.begin(),
                   marker.label.begin() + static_cast<std::ptrdiff_t>(length));
        if ((length + 1) % 2 != 0)
            out.push_back(0);
    }
    return out;
}

// Stops at the declared count, or at the first marker whose 7-byte header or text would run past
// the end. The markers read so far are returned.
std::vector<CuePoint> decodeAiffMarkers(const Bytes& payload)
{
    std::vector<CuePoint> markers;
    if (payload.size() < 2)
        return markers;
    const std::uint32_t count = getBig(payload, 0, 2);
    std::size_t at = 2;
    for (std::uint32_t i = 0; i < count && at + 7 <= payload.size(); ++i)
    {
        CuePoint marker;
        marker.id = getBig(payload, at, 2);
        marker.frame = getBig(payload, at + 2, 4);
        const std::size_t length = payload[at + 6];
        const std::size_t text = at + 7;
        if (text + length > payload.size())
            break;
        marker.label.assign(payload.begin() + static_cast<std::ptrdiff_t>(text),
                            payload.begin() + static_cast<std::ptrdiff_t>(text + length));
        markers.push_back(std::move(marker));
        // Skips the pad byte that follows an even-length label.
        at = text + length + ((length + 1) % 2);
    }
    return markers;
}

// Lays out the base note, detune, note and velocity ranges, the 16-bit gain, and then two loops.
// Each loop has a play mode and begin and end marker ids, and a missing or none loop is written as
// six zero bytes.
Bytes encodeAiffInstrument(const Instrument& instrument, std::vector<CuePoint>& markers)
{
    // A loop end is the marker at that frame; a frame no marker holds gets a new, unnamed one.
    const auto markerAt = [&markers](std::uint32_t frame) -> std::uint32_t
    {
        for (const auto& m : markers)
            if (m.frame == frame)
                return m.id;
        // A new id is one more than the highest present and at least 1. Example: ids 1 and 4 give
        // 5.
        std::uint32_t id = 1;
        for (const auto& m : markers)
            id = std::max(id, m.id + 1);
        markers.push_back({id, frame, {}});
        return id;
    };
    Bytes out;
    out.push_back(clampByte(instrument.baseNote, 0, 127));
    out.push_back(
        static_cast<unsigned char>(static_cast<std::int8_t>(std::clamp(instrument.detuneCents, -50, 50))));
    out.push_back(clampByte(instrument.lowNote, 0, 127));
    out.push_back(clampByte(instrument.highNote, 0, 127));
    out.push_back(clampByte(instrument.lowVelocity, 1, 127));
    out.push_back(clampByte(instrument.highVelocity, 1, 127));
    // Gain is written as signed 16 bits without clamping.
    putBig(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(instrument.gainDb)), 2);
    for (std::size_t i = 0; i < 2; ++i)
    {
        if (i >= instrument.loops.size() || instrument.loops[i].mode == Instrument::LoopMode::none)
        {
            out.insert(out.end(), 6, 0); // no looping
            continue;
        }
        const auto& loop = instrument.loops[i];
        // AIFF loops play forwards or forwards and backwards; a backward loop plays forwards here.
        putBig(out, loop.mode == Instrument::LoopMode::alternating ? 2 : 1, 2);
        putBig(out, markerAt(loop.start), 2);
        putBig(out, markerAt(loop.end), 2);
    }
    return out;
}

} // namespace quorvale::audio::detail
