/*
 * Checks an Ogg file page by page. Each page's 27-byte header, lacing table and body are read, and
 * the CRC is recomputed with the checksum field zeroed. Per serial number, the map holds the
 * sequence number the next page must carry. A stream's first page must have the
 * beginning-of-stream flag, and the file must end exactly after a page flagged end-of-stream.
 */
#include "audio/OggPages.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

namespace quorvale::audio
{
namespace
{
constexpr std::size_t kHeaderBytes = 27;

// The page checksum: CRC-32 with polynomial 0x04c11db7, no reflection, initial value 0.
const std::array<std::uint32_t, 256>& crcTable()
{
    // The table is built once, on the first call, and reused by every later checksum.
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            // The CRC is not reflected, so byte i enters at the top and is shifted out most
            // significant bit first.
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

std::uint32_t crcOf(const unsigned char* data, std::size_t n, std::uint32_t crc)
{
    const auto& table = crcTable();
    for (std::size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xffu];
    return crc;
}

std::uint32_t littleEndian32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
} // namespace

bool oggStreamIsWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::map<std::uint32_t, std::uint32_t> nextSequence; // per logical stream
    std::vector<unsigned char> page;
    bool lastWasEnd = false;
    bool any = false;
    for (;;)
    {
        std::array<unsigned char, kHeaderBytes> header{};
        in.read(reinterpret_cast<char*>(header.data()), header.size());
        // Zero bytes read at end of file is a clean end after a whole page; a partial header fails
        // below.
        if (in.gcount() == 0 && in.eof())
            break; // the file ends exactly after a page
        if (in.gcount() != static_cast<std::streamsize>(header.size()) ||
            std::memcmp(header.data(), "OggS", 4) != 0 || header[4] != 0)
            return false;
        // The segment count is one byte, at most 255, so the lacing array always has room. Lacing
        // 255, 255, 10 gives a 520-byte body.
        const std::size_t segments = header[26];
        std::array<unsigned char, 255> lacing{};
        if (!in.read(reinterpret_cast<char*>(lacing.data()), static_cast<std::streamsize>(segments)))
            return false;
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i)
            body += lacing[i];
        page.resize(kHeaderBytes + segments + body);
        std::memcpy(page.data(), header.data(), kHeaderBytes);
        std::memcpy(page.data() + kHeaderBytes, lacing.data(), segments);
        if (!in.read(reinterpret_cast<char*>(page.data() + kHeaderBytes + segments),
                     static_cast<std::streamsize>(body)))
            return false;

        const std::uint32_t stated = littleEndian32(page.data() + 22);
        // The stated checksum was computed with its own four bytes zero, so they are cleared
        // before recomputing.
        std::memset(page.data() + 22, 0, 4);
        if (crcOf(page.data(), page.size(), 0) != stated)
            return false;
        const std::uint32_t serial = littleEndian32(page.data() + 14);
        const std::uint32_t sequence = littleEndian32(page.data() + 18);
        const bool first = (header[5] & 0x02) != 0;
        const auto known = nextSequence.find(serial);
        // An unseen serial must open with the beginning flag; a known one must carry exactly the
        // next number (after page 4, only 5).
        if (known == nextSequence.end() ? !first : known->second != sequence)
            return false;
        nextSequence[serial] = sequence + 1;
        // Only the last page read decides the end, so in a multiplexed file other streams' end
        // flags are not checked.
        lastWasEnd = (header[5] & 0x04) != 0;
        any = true;
    }
    // An empty file, with no page at all, is not whole.
    return any && lastWasEnd;
}

} // namespace quorvale::audio
