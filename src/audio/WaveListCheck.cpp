#include "audio/WaveListCheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvale::audio
{
namespace
{
// A chunk identifier as libsndfile compares it: the four characters, first one highest.
constexpr std::uint32_t marker(std::string_view id)
{
    return std::uint32_t{static_cast<unsigned char>(id[0])} << 24 |
           std::uint32_t{static_cast<unsigned char>(id[1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(id[2])} << 8 |
           std::uint32_t{static_cast<unsigned char>(id[3])};
}

// Sub-chunks libsndfile reads into a fixed buffer, or only notes: too large a size sends it to the
// end of the list, forwards.
bool isKnownTextChunk(std::uint32_t id)
{
    for (const std::string_view name : {"ISFT", "ICOP", "IARL", "IART", "ICMT", "ICRD", "IENG", "IGNR",
                                        "INAM", "IPRD", "ISBJ", "ISRC", "IAUT", "ITRK"})
        if (id == marker(name))
            return true;
    return false;
}

class File
{
public:
    explicit File(int descriptor) : fd(descriptor)
    {
        struct stat st
        {
        };
        if (fstat(fd, &st) == 0 && st.st_size > 0)
            length = static_cast<std::uint64_t>(st.st_size);
    }

    std::uint64_t size() const { return length; }

    // The four bytes at `offset` as a big-endian marker; 0 past the end.
    std::uint32_t id(std::uint64_t offset) const
    {
        std::uint32_t value = 0;
        return size32(offset, true, value) ? value : 0;
    }

    // The 32-bit size at `offset`, in the file's byte order; nothing past the end.
    bool size32(std::uint64_t offset, bool bigEndian, std::uint32_t& value) const
    {
        std::array<unsigned char, 4> b{};
        if (!read(offset, b))
            return false;
        value =
            bigEndian
                ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3])
                : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]);
        return true;
    }

private:
    bool read(std::uint64_t offset, std::array<unsigned char, 4>& b) const
    {
        return offset + b.size() <= length &&
               pread(fd, b.data(), b.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(b.size());
    }

    int fd;
    std::uint64_t length = 0;
};

// libsndfile's walk through one LIST or INFO chunk, in its own unsigned 32-bit arithmetic.
bool subChunksTrap(const File& file, std::uint64_t start, std::uint32_t chunkLength, bool bigEndian)
{
    if (chunkLength <= 8)
        return false;
    if (start + chunkLength > file.size())
        chunkLength = static_cast<std::uint32_t>(file.size() - start);
    std::uint32_t bytesRead = 0;
    while (bytesRead < chunkLength)
    {
        if (start + bytesRead + 4 > file.size())
            return false;
        const std::uint32_t id = file.id(start + bytesRead);
        bytesRead += 4;
        if (id == marker("adtl") || id == marker("INFO"))
            continue;
        if (id == 0 || id == marker("data") || id == marker("exif"))
            return false; // it leaves the list, or reads the rest forwards only
        std::uint32_t size = 0;
        if (!file.size32(start + bytesRead, bigEndian, size))
            return false;
        bytesRead += 4;
        const std::uint32_t padded = size + (size & 1);
        if (isKnownTextChunk(id) || id == marker("labl") || id == marker("DISP") || id == marker("ltxt") ||
            id == marker("note"))
        {
            // Read into a 2 KiB buffer when they fit; otherwise, and always for the last three
            // kinds, the parser goes on to the end of the list.
            if (!isKnownTextChunk(id) && id != marker("labl"))
                return false;
            if (padded >= 2048 || padded >= chunkLength)
                return false;
            bytesRead += padded;
            continue;
        }
        const std::uint32_t end = bytesRead + padded; // wraps for a size of 4 GiB - 8 or so
        if (end > chunkLength)
            return false; // a jump forwards to the end of the list
        if (padded >= 0x80000000u)
            return true; // the jump by that size, taken as a signed int, goes backwards
        bytesRead = end;
        if (padded >= chunkLength)
            return false;
    }
    return false;
}
} // namespace

bool waveListTrapsLibsndfile(int fd)
{
    const File file(fd);
    const std::uint32_t container = file.id(0);
    const bool bigEndian = container == marker("RIFX");
    if ((container != marker("RIFF") && container != marker("RIFX") && container != marker("RF64")) ||
        file.id(8) != marker("WAVE"))
        return false;
    // The top-level walk: chunk after chunk from the first one, over the audio data too.
    std::uint64_t position = 12;
    std::uint32_t previousSize = 0;
    for (int chunks = 0; chunks < 100000; ++chunks)
    {
        position += previousSize & 1;
        const std::uint32_t id = file.id(position);
        std::uint32_t size = 0;
        if (id == 0 || !file.size32(position + 4, bigEndian, size))
            return false;
        const std::uint64_t dataStart = position + 8;
        std::uint64_t next = dataStart + size;
        if (id == marker("LIST") || id == marker("INFO"))
        {
            if (subChunksTrap(file, dataStart, size, bigEndian))
                return true;
        }
        else if (id == marker("data"))
        {
            // The audio is skipped, at most to the end of the file; the walk goes on after it.
            next = dataStart + std::min<std::uint64_t>(size, file.size() - std::min(dataStart, file.size()));
            size = 0;
        }
        else if (id != marker("fmt ") && id != marker("fact") && id != marker("cue ") &&
                 id != marker("PEAK") && id != marker("smpl") && id != marker("acid") &&
                 id != marker("bext") && id != marker("cart") && id != marker("ds64"))
        {
            bool printable = true;
            for (int shift = 0; shift < 32; shift += 8)
            {
                const auto c = static_cast<unsigned char>(id >> shift);
                printable = printable && c >= 0x20 && c < 0x7f;
            }
            if (size >= 0xffff0000u)
                return false;
            if (!printable)
            {
                // A garbled marker off a four-byte boundary: libsndfile resynchronises a byte on.
                if ((dataStart & 3) == 0)
                    return false;
                next = dataStart - 3;
                size = 0;
            }
        }
        if (size >= file.size() || next + 4 >= file.size())
            return false;
        position = next;
        previousSize = size;
    }
    return false;
}

} // namespace quorvale::audio
