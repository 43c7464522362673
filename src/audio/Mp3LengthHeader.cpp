/*
 * Decides whether an MP3 file states its own frame count. It skips any ID3v2 tags, reads up to 64
 * KiB after them and takes the first offset whose four bytes pass a frame-header check. It then
 * looks for a Xing or Info tag just past that frame's side information, or for a VBRI tag 32 bytes
 * past its header. Only that first candidate frame is examined; tags in later frames are never
 * looked for.
 */
#include "audio/Mp3LengthHeader.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace quorvale::audio
{
namespace
{
constexpr std::size_t kSearchBytes = 1 << 16;

std::uint32_t bigEndian32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Skips any ID3v2 tags at the start; returns the offset of the first byte after them.
std::size_t skipId3v2(std::ifstream& in, std::size_t offset)
{
    for (;;)
    {
        std::array<unsigned char, 10> h{};
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(h.data()), h.size()))
            return offset;
        if (std::memcmp(h.data(), "ID3", 3) != 0)
            return offset;
        // The tag size is synchsafe, seven bits per byte: bytes 00 00 02 01 give 2 × 128 + 1 =
        // 257, so the tag spans 10 + 257 bytes.
        const std::size_t size = (std::size_t{h[6]} & 0x7f) << 21 | (std::size_t{h[7]} & 0x7f) << 14 |
                                 (std::size_t{h[8]} & 0x7f) << 7 | (std::size_t{h[9]} & 0x7f);
        // Only version 2.4 defines the footer flag; older tags with that bit set have no footer.
        const bool footer = h[3] == 4 && (h[5] & 0x10) != 0;
        // Tags can follow one another, so the loop continues past this one until a read falls
        // short or the next bytes are not "ID3".
        offset += 10 + size + (footer ? 10 : 0);
    }
}

bool validHeader(const unsigned char* p)
{
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0)
        return false;
    const int version = (p[1] >> 3) & 3; // 0 = 2.5, 1 reserved, 2 = 2, 3 = 1
    const int layer = (p[1] >> 1) & 3;   // 1 = layer III
    const int bitrate = (p[2] >> 4) & 0xf;
    const int rate = (p[2] >> 2) & 3;
    // Rejects the reserved version, the reserved layer, bit-rate index 15, free format (index 0)
    // and the reserved sample-rate index 3, so fewer stray 0xFF bytes pass as headers.
    return version != 1 && layer != 0 && bitrate != 0xf && bitrate != 0 && rate != 3;
}
} // namespace

bool mp3StatesLength(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    const std::size_t start = skipId3v2(in, 0);
    in.clear();
    in.seekg(static_cast<std::streamoff>(start));
    std::vector<unsigned char> bytes(kSearchBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the window leaves fewer bytes; gcount gives how many were really read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));

    // Requiring i + 4 ≤ size keeps all four header bytes inside the buffer.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
    {
        if (!validHeader(&bytes[i]))
            continue;
        const unsigned char* h = &bytes[i];
        const bool mpeg1 = ((h[1] >> 3) & 3) == 3;
        const bool mono = ((h[3] >> 6) & 3) == 3;
        // Side information depends on MPEG version and channel mode (3 is mono). For an MPEG-1
        // stereo header at offset 0, the tag is looked for at 4 + 32 = 36.
        const std::size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const std::size_t xing = i + 4 + sideInfo;
        if (xing + 8 <= bytes.size() &&
            (std::memcmp(&bytes[xing], "Xing", 4) == 0 || std::memcmp(&bytes[xing], "Info", 4) == 0))
            return (bigEndian32(&bytes[xing + 4]) & 1u) != 0; // the frame-count field is present
        // VBRI sits a fixed 32 bytes after the header, whatever the channel mode.
        const std::size_t vbri = i + 4 + 32;
        if (vbri + 4 <= bytes.size() && std::memcmp(&bytes[vbri], "VBRI", 4) == 0)
            return true;
        // Only the first frame can carry the header.
        return false;
    }
    return false;
}

} // namespace quorvale::audio
