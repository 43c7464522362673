#pragma once

#include "audio/AudioMetadata.h"

#include <optional>
#include <string>
#include <vector>

// The bytes of the metadata chunks libsndfile cannot write (or cannot read) itself; not part of the
// folder's interface. Each function deals with a chunk's payload, without its id and size.

namespace quorvale::audio::detail
{

using Bytes = std::vector<unsigned char>;

// `bext`, Broadcast WAV (little-endian, fixed fields then the coding history).
Bytes encodeBext(const BroadcastExtension& bext);

// WAV `inst`: unshifted note, fine tune, gain, key and velocity range, one byte each.
Bytes encodeWavInst(const Instrument& instrument);
// Fills the fields `inst` holds; false when the payload is too short.
bool decodeWavInst(const Bytes& payload, Instrument& instrument);

// A `LIST` payload of type "adtl" with one `labl` per cue point that has a label; empty when none has.
Bytes encodeAdtlLabels(const std::vector<CuePoint>& cues);
// Whether a `LIST` payload is an associated-data list (cue labels, notes, regions).
bool isAdtlList(const Bytes& payload);
// libsndfile rounds the chunks it is given up to four bytes with zeros, and then cannot read a list
// whose last sub-chunk is followed by such zeros. A list (of any type) whose last sub-chunk takes those
// zeros into its own size; nothing when the list's sub-chunks do not fill it exactly.
std::optional<Bytes> listInFourByteUnits(Bytes payload);

// AIFF `MARK`: the markers with their names. Ids must be 1…32767.
Bytes encodeAiffMarkers(const std::vector<CuePoint>& markers);
std::vector<CuePoint> decodeAiffMarkers(const Bytes& payload);

// AIFF `INST`, whose sustain and release loops point at markers by id: `markers` gains a marker for
// every loop end that no marker holds yet. The first loop is the sustain loop, the second the release
// loop; AIFF has room for no more.
Bytes encodeAiffInstrument(const Instrument& instrument, std::vector<CuePoint>& markers);

} // namespace quorvale::audio::detail
