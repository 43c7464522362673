/*
 * Checks what an export left on disk and what it reported. A directory scan sorts plain files into
 * unfinished renders and finished outputs, and any of them can be decoded for its frame count. The
 * CSV report is split by a small quote-aware cell parser and keyed by source name. To compare two
 * renders byte by byte, a WAV's PEAK time stamp is zeroed first, and the first differing offset
 * then locates any other change.
 */
#include "ExportChecks.h"

#include "AudioFixtures.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace quorvale::testing
{
namespace
{

// The cells of one CSV line; quoted cells may hold commas and doubled quotes.
std::vector<std::string> cellsOf(const std::string& line)
{
    // Starts with one empty cell, so an empty line yields a single empty cell and a trailing comma
    // adds an empty last cell.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        const char c = line[i];
        // Inside quotes a doubled quote stands for one literal quote: one is kept and the second
        // skipped, so "a""b" gives a"b.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
        {
            cells.back() += c;
            ++i;
        }
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            cells.emplace_back();
        else if (c != '\r')
            cells.back() += c;
    }
    return cells;
}

} // namespace

bool looksTemporary(const fs::path& file)
{
    const auto name = file.filename().string();
    return !name.empty() && name.front() == '.' && name.find(".part-") != std::string::npos;
}

OutputScan scanOutputs(const fs::path& root)
{
    OutputScan scan;
    std::error_code ec;
    // An iteration error, such as a missing root, ends the loop early, so a missing root gives an
    // empty scan.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    {
        std::error_code typeError;
        // An entry whose type cannot be read counts as neither kind.
        if (it->is_regular_file(typeError))
            (looksTemporary(it->path()) ? scan.temporaries : scan.outputs).push_back(it->path());
    }
    // Only the outputs are sorted; temporaries keep the order the directory walk found them in.
    std::sort(scan.outputs.begin(), scan.outputs.end());
    return scan;
}

std::size_t framesIn(const fs::path& file)
{
    try
    {
        // The length of channel 0 is the frame count; any runtime_error from reading gives 0.
        return readAudio(file)[0].size();
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
}

std::map<std::string, ReportRow> reportRows(const std::string& csv)
{
    constexpr std::size_t kColumns = 15;
    std::map<std::string, ReportRow> rows;
    std::size_t start = 0;
    for (int line = 1; start < csv.size(); ++line)
    {
        auto end = csv.find('\n', start);
        if (end == std::string::npos)
            end = csv.size();
        // Two comment lines and the header come first.
        if (line > 3)
        {
            const auto cells = cellsOf(csv.substr(start, end - start));
            // Lines with any other cell count are skipped; the first cell is the key, the fourth
            // the status, the fifteenth the note.
            if (cells.size() == kColumns)
                rows[cells[0]] = {cells[3], cells[kColumns - 1]};
        }
        start = end + 1;
    }
    return rows;
}

std::string withoutPeakTime(std::string bytes)
{
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return bytes;
    const auto little32 = [&bytes](std::size_t at)
    {
        std::uint32_t value = 0;
        // Builds the value from byte at+3 down to byte at, so the bytes 10 00 00 00 give 16.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return value;
    };
    // Chunks follow the form type; each is an id, a little-endian size and the data, padded to even.
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::uint32_t size = little32(at + 4);
        // PEAK data: a version word, then the time stamp.
        if (bytes.compare(at, 4, "PEAK") == 0 && size >= 8 && at + 16 <= bytes.size())
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + 12), 4, '\0');
        // Skips the 8-byte header, the data and a pad byte when the size is odd: a chunk of size 5
        // advances 14 bytes.
        at += 8 + static_cast<std::size_t>(size) + (size & 1u);
    }
    return bytes;
}

std::size_t firstDifference(const std::string& a, const std::string& b)
{
    const auto [inA, inB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    // Equal only when both reach their ends together; when one is a prefix, inA stops at its end,
    // so the prefix length is returned.
    if (inA == a.end() && inB == b.end())
        return std::string::npos;
    return static_cast<std::size_t>(inA - a.begin());
}

} // namespace quorvale::testing
