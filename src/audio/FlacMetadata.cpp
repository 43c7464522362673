// FLAC metadata through libFLAC's metadata interface: libsndfile reads and writes only ten Vorbis
// comment fields and no pictures.
#include "audio/MetadataIo.h"

#include <FLAC/metadata.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace quorvale::audio::detail
{
namespace
{
// Deleters for the three libFLAC handle types, so the unique_ptr aliases below free chains,
// iterators and blocks on every early return.
struct ChainDeleter
{
    void operator()(FLAC__Metadata_Chain* chain) const { FLAC__metadata_chain_delete(chain); }
};
struct IteratorDeleter
{
    void operator()(FLAC__Metadata_Iterator* it) const { FLAC__metadata_iterator_delete(it); }
};
struct ObjectDeleter
{
    void operator()(FLAC__StreamMetadata* object) const { FLAC__metadata_object_delete(object); }
};
using Chain = std::unique_ptr<FLAC__Metadata_Chain, ChainDeleter>;
using Iterator = std::unique_ptr<FLAC__Metadata_Iterator, IteratorDeleter>;
using Object = std::unique_ptr<FLAC__StreamMetadata, ObjectDeleter>;

// Comment keys are stored upper case, so callers see TITLE whether the file says title or Title.
// Each byte goes to std::toupper as unsigned char, because a negative char other than EOF is
// undefined for it.
std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Splits each entry at its first '=', so a value may itself hold '='. An entry with no '=' or with
// an empty key is skipped. Example: "artist=A=B" gives key ARTIST and value "A=B".
void readComments(const FLAC__StreamMetadata_VorbisComment& block, AudioMetadata& metadata)
{
    for (FLAC__uint32 i = 0; i < block.num_comments; ++i)
    {
        const auto& entry = block.comments[i];
        // Built from the stored length, so the text ends where the entry does.
        const std::string text(reinterpret_cast<const char*>(entry.entry), entry.length);
        const auto equals = text.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        metadata.text.push_back({upper(text.substr(0, equals)), text.substr(equals + 1)});
    }
}

// Copies a PICTURE block field by field. A null MIME type or description becomes an empty string,
// and the image bytes are copied, so the result outlives the chain.
Picture pictureFrom(const FLAC__StreamMetadata_Picture& block)
{
    Picture picture;
    picture.type = static_cast<std::uint32_t>(block.type);
    picture.mimeType = block.mime_type != nullptr ? block.mime_type : "";
    picture.description =
        block.description != nullptr ? reinterpret_cast<const char*>(block.description) : "";
    picture.width = block.width;
    picture.height = block.height;
    picture.depth = block.depth;
    picture.colors = block.colors;
    picture.data.assign(block.data, block.data + block.data_length);
    return picture;
}

// A PICTURE block, or null when libFLAC finds the picture not legal (a MIME type outside printable
// ASCII, for example).
Object pictureBlock(const Picture& picture)
{
    Object block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
    if (!block)
        return nullptr;
    auto& p = block->data.picture;
    // Types above 20 are stored as 20, which keeps the value inside the FLAC picture type
    // enumeration.
    p.type = static_cast<FLAC__StreamMetadata_Picture_Type>(std::min<std::uint32_t>(picture.type, 20));
    // These are local copies because the libFLAC setters take non-const pointers. Passing true
    // makes libFLAC duplicate them, so the block holds its own bytes.
    std::string mime = picture.mimeType;
    std::string description = picture.description;
    auto data = picture.data;
    if (!FLAC__metadata_object_picture_set_mime_type(block.get(), mime.data(), true) ||
        !FLAC__metadata_object_picture_set_description(
            block.get(), reinterpret_cast<FLAC__byte*>(description.data()), true) ||
        !FLAC__metadata_object_picture_set_data(block.get(), data.data(),
                                                static_cast<FLAC__uint32>(data.size()), true))
        return nullptr;
    p.width = picture.width;
    p.height = picture.height;
    p.depth = picture.depth;
    p.colors = picture.colors;
    const char* violation = nullptr;
    if (!FLAC__metadata_object_picture_is_legal(block.get(), &violation))
        return nullptr;
    return block;
}

// A field goes into the FLAC file only if libFLAC accepts both its name and its value as a Vorbis
// comment entry.
bool isLegalField(const TextField& field)
{
    return FLAC__format_vorbiscomment_entry_name_is_legal(field.key.c_str()) &&
           FLAC__format_vorbiscomment_entry_value_is_legal(
               reinterpret_cast<const FLAC__byte*>(field.value.data()),
               static_cast<unsigned>(field.value.size()));
}

// Screens a picture before it counts toward the block budget. It needs a printable-ASCII MIME
// type, non-empty data, and a description libFLAC would accept as a comment value.
bool isLegalPicture(const Picture& picture)
{
    const bool mimeOk = std::all_of(picture.mimeType.begin(), picture.mimeType.end(),
                                    [](char c) { return c >= 0x20 && c <= 0x7e; });
    const auto* description = reinterpret_cast<const FLAC__byte*>(picture.description.data());
    return mimeOk && !picture.data.empty() &&
           FLAC__format_vorbiscomment_entry_value_is_legal(description,
                                                           static_cast<unsigned>(picture.description.size()));
}

// The bytes a comment entry takes in its block: its length field and "KEY=value".
std::size_t entryBytes(const TextField& field)
{
    // Example: key "TITLE" with value "Song" takes 4 + 5 + 1 + 4 = 14 bytes.
    return 4 + field.key.size() + 1 + field.value.size();
}

// The bytes a picture takes: its block header and its eight 32-bit fields besides the texts and data.
std::size_t pictureBytes(const Picture& picture)
{
    // Example: "image/png" with no description and 1000 bytes of data takes 4 + 32 + 9 + 0 + 1000
    // = 1045 bytes.
    return 4 + 32 + picture.mimeType.size() + picture.description.size() + picture.data.size();
}

// What the placeholder block holds besides the placeholder's value: vendor string (libFLAC's, given
// room), count, the placeholder entry's length field and "comment=".
constexpr std::size_t kPlaceholderOverhead = 4 + 256 + 4 + 4 + 8;
// A metadata block's length field is 24 bits wide, so no block can exceed 16777215 bytes.
constexpr std::size_t kLargestBlock = (1u << 24) - 1;
// Room left over after the real metadata is written becomes a padding block, whose header takes 4 bytes.
constexpr std::size_t kSpare = 8;

// Fills the comment block with the fields (the vendor string stays). False when libFLAC runs out of
// memory.
bool fillComments(FLAC__StreamMetadata* block, const std::vector<TextField>& text)
{
    // Dropping every entry also removes the placeholder, so only the given fields remain after the
    // loop.
    if (!FLAC__metadata_object_vorbiscomment_resize_comments(block, 0))
        return false;
    for (const auto& field : text)
    {
        FLAC__StreamMetadata_VorbisComment_Entry entry{};
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, field.key.c_str(),
                                                                            field.value.c_str()))
            return false;
        // With copy false the block takes over the malloc'd entry on success. On failure it stays
        // ours and is freed here.
        if (!FLAC__metadata_object_vorbiscomment_append_comment(block, entry, false))
        {
            std::free(entry.entry);
            return false;
        }
    }
    return true;
}

std::string chainError(FLAC__Metadata_Chain* chain)
{
    // The chain's status indexes libFLAC's table of status names.
    return FLAC__Metadata_ChainStatusString[FLAC__metadata_chain_status(chain)];
}
} // namespace

AudioMetadata readFlacMetadata(const std::filesystem::path& file)
{
    AudioMetadata metadata;
    Chain chain(FLAC__metadata_chain_new());
    // An unreadable or non-FLAC file yields empty metadata rather than an error.
    if (!chain || !FLAC__metadata_chain_read(chain.get(), file.c_str()))
        return metadata;
    Iterator it(FLAC__metadata_iterator_new());
    if (!it)
        return metadata;
    FLAC__metadata_iterator_init(it.get(), chain.get());
    // A chain that was read holds at least its STREAMINFO block, so the first get_block has
    // something to return.
    do
    {
        const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it.get());
        if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            readComments(block->data.vorbis_comment, metadata);
        else if (block->type == FLAC__METADATA_TYPE_PICTURE)
            metadata.pictures.push_back(pictureFrom(block->data.picture));
    } while (FLAC__metadata_iterator_next(it.get()));
    return metadata;
}

// Keeps fields, then pictures, in their given order while they fit. Each must be legal and keep
// the running total within kLargestBlock. A field too big to fit is skipped, but smaller later
// ones may still be taken.
AudioMetadata flacMetadataOf(const AudioMetadata& metadata)
{
    AudioMetadata flac;
    // Everything is counted against one block's limit because flacPlaceholder turns the whole
    // total into the value of a single comment entry.
    std::size_t total = kPlaceholderOverhead + kSpare;
    for (const auto& field : metadata.text)
        if (isLegalField(field) && total + entryBytes(field) <= kLargestBlock)
        {
            flac.text.push_back(field);
            total += entryBytes(field);
        }
    for (const auto& picture : metadata.pictures)
        if (isLegalPicture(picture) && total + pictureBytes(picture) <= kLargestBlock)
        {
            flac.pictures.push_back(picture);
            total += pictureBytes(picture);
        }
    return flac;
}

// Returns a run of spaces that reserves room for what writeFlacMetadata later puts in its place:
// every entry and picture, plus kSpare. Example: one 14-byte field gives room 22 and 10 spaces,
// and the entry itself then takes 12 + 10 = 22 bytes.
std::string flacPlaceholder(const AudioMetadata& flac)
{
    std::size_t room = kSpare;
    for (const auto& field : flac.text)
        room += entryBytes(field);
    for (const auto& picture : flac.pictures)
        room += pictureBytes(picture);
    // The placeholder entry's own length field and "comment=" are room too.
    return std::string(room > 12 ? room - 12 : 1, ' ');
}

// Expects a file whose comment block already holds the placeholder. It replaces that block's
// entries with flac.text, inserts the pictures after it, and writes only when the result fits in
// the existing metadata and padding. Returns an empty string on success or when there is nothing
// to write, otherwise a message.
std::string writeFlacMetadata(const std::filesystem::path& file, const AudioMetadata& flac)
{
    if (flac.empty())
        return {};
    Chain chain(FLAC__metadata_chain_new());
    Iterator it(FLAC__metadata_iterator_new());
    if (!chain || !it)
        return "out of memory";
    if (!FLAC__metadata_chain_read(chain.get(), file.c_str()))
        return chainError(chain.get());

    FLAC__metadata_iterator_init(it.get(), chain.get());
    bool found = false;
    // Stops at the first comment block, which the pictures are then inserted after.
    do
        found = FLAC__metadata_iterator_get_block_type(it.get()) == FLAC__METADATA_TYPE_VORBIS_COMMENT;
    while (!found && FLAC__metadata_iterator_next(it.get()));
    if (!found)
        return "no room reserved for the comments";
    if (!fillComments(FLAC__metadata_iterator_get_block(it.get()), flac.text))
        return "out of memory";
    for (const auto& picture : flac.pictures)
    {
        Object block = pictureBlock(picture);
        // A picture libFLAC rejects is dropped, and the others still go in.
        if (!block)
            continue;
        // After each insert the iterator points at the new block, so the pictures land in their
        // given order.
        if (!FLAC__metadata_iterator_insert_block_after(it.get(), block.get()))
            return "out of memory";
        block.release(); // the chain owns it now
    }
    // Written in place or not at all: a rewrite would put a new file under the name.
    if (FLAC__metadata_chain_check_if_tempfile_needed(chain.get(), true))
        return "the reserved room is too small";
    // Padding is used to absorb the leftover room, and the file's stats are not preserved.
    if (!FLAC__metadata_chain_write(chain.get(), true, false))
        return chainError(chain.get());
    return {};
}

} // namespace quorvale::audio::detail
