#include "ExportChecks.h"

#include "AudioFixtures.h"

#include <algorithm>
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
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        const char c = line[i];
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
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            (looksTemporary(it->path()) ? scan.temporaries : scan.outputs).push_back(it->path());
    }
    std::sort(scan.outputs.begin(), scan.outputs.end());
    return scan;
}

std::size_t framesIn(const fs::path& file)
{
    try
    {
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
            if (cells.size() == kColumns)
                rows[cells[0]] = {cells[3], cells[kColumns - 1]};
        }
        start = end + 1;
    }
    return rows;
}

} // namespace quorvale::testing
