#pragma once

#include "audio/AudioMetadata.h"
#include "model/Enums.h"

#include <filesystem>
#include <sndfile.h>
#include <string>

// Reading and writing metadata with each library; not part of the folder's interface.

namespace quorvale::audio::detail
{

// The text fields libsndfile reads and writes for every format, with its names for them.
struct CommonTextField
{
    int sndfileString; // SF_STR_*
    const char* key;   // as in TextField::key
};
inline constexpr CommonTextField kCommonTextFields[] = {
    {SF_STR_TITLE, "TITLE"},       {SF_STR_ARTIST, "ARTIST"},       {SF_STR_ALBUM, "ALBUM"},
    {SF_STR_DATE, "DATE"},         {SF_STR_GENRE, "GENRE"},         {SF_STR_TRACKNUMBER, "TRACKNUMBER"},
    {SF_STR_COMMENT, "COMMENT"},   {SF_STR_COPYRIGHT, "COPYRIGHT"}, {SF_STR_LICENSE, "LICENSE"},
    {SF_STR_SOFTWARE, "SOFTWARE"},
};

// The most header space WAV and AIFF metadata takes; chunks that would pass it are left out.
// (libsndfile keeps a file's header in memory and refuses to grow it past 100 kB.)
inline constexpr std::size_t kMetadataHeaderBudget = 64 * 1024;

// WAV, RF64, AIFF and the other formats libsndfile reads with chunks: text, Broadcast WAV, cue points
// or markers with their labels, sampler settings and the chunks kept as they are.
AudioMetadata readSndfileMetadata(SNDFILE* sf, int sndfileFormat);

// Puts `metadata` into a WAV, RF64 or AIFF file opened for writing, before any sample is written (never
// called for FLAC).
// Empty on success, else the reason.
std::string writeSndfileMetadata(SNDFILE* sf, ExportFormat format, bool rf64, const AudioMetadata& metadata);

// FLAC: every Vorbis comment and picture (libFLAC).
AudioMetadata readFlacMetadata(const std::filesystem::path& file);

// FLAC metadata goes in after libsndfile has written the stream, in place: the file is never replaced
// by another one (its temporary name is held open and locked while it is written). libsndfile writes
// a comment block holding only a placeholder that reserves the room, which the real comments and
// pictures then take.
//
// The part of `metadata` a FLAC file holds: the text fields Vorbis comments can hold and the pictures,
// in order, while all of them fit in one metadata block (16 MiB). Empty when there is nothing.
AudioMetadata flacMetadataOf(const AudioMetadata& metadata);
// The placeholder (a comment value of spaces) that reserves the room for `flac`, from flacMetadataOf.
std::string flacPlaceholder(const AudioMetadata& flac);
// Replaces the comments of a finished FLAC file written with flacPlaceholder(flac) by the fields of
// `flac` and adds its pictures, in place. Empty on success, else the reason.
std::string writeFlacMetadata(const std::filesystem::path& file, const AudioMetadata& flac);

// The files FFmpeg reads (Ogg, Opus, MP3, MP4 audio): their tags as text fields, their attached pictures.
AudioMetadata readFfmpegMetadata(const std::filesystem::path& file);

} // namespace quorvale::audio::detail
