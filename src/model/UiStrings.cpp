/*
 * Builds composite interface messages in English or Chinese, choosing by isEnglish() on every
 * call, so a language change shows in the next message asked for. Counts and paths are spliced in
 * with fmt or string concatenation. The Chinese forms use full-width punctuation and the
 * ideographic enumeration comma.
 */
#include "UiStrings.h"

#include "Language.h"

#include <array>
#include <fmt/format.h>
#include <string_view>

namespace quorvale
{

std::string UiStrings::importDropFormats()
{
    static constexpr std::array<std::string_view, 8> formats{"WAV", "AIFF", "FLAC", "Ogg",
                                                             "MP3", "M4A",  "AAC",  "CAF"};
    // English joins the formats with a comma and a space, Chinese with the enumeration comma "、".
    // No separator comes before the first format.
    const std::string_view separator = isEnglish() ? ", " : "、";
    std::string line;
    for (std::size_t i = 0; i < formats.size(); ++i)
    {
        if (i > 0)
            line += separator;
        line += formats[i];
    }
    // The channel note follows the list with its own separator, which is a full-width comma in
    // Chinese.
    line += isEnglish() ? ", mono / stereo" : "，单声道 / 立体声";
    return line;
}

std::string UiStrings::statusExportReady(int files)
{
    return isEnglish() ? fmt::format("Exported {} files", files) : fmt::format("已导出 {} 个文件", files);
}

std::string UiStrings::importMultichannelSummary(int files)
{
    return isEnglish()
               ? fmt::format("Skipped {} multichannel files (only mono and stereo are supported).", files)
               : fmt::format("已跳过 {} 个多声道文件（仅支持单声道与立体声）。", files);
}

std::string UiStrings::exportCannotCreateFolder(const std::string& path, const std::string& detail)
{
    // A non-empty detail is added in parentheses. An empty detail leaves only the path, e.g.
    // "Cannot create output folder: /out".
    if (isEnglish())
        return "Cannot create output folder: " + path + (detail.empty() ? "" : " (" + detail + ")");
    return "无法创建输出文件夹：" + path + (detail.empty() ? "" : "（" + detail + "）");
}

std::string UiStrings::exportOutputNotWritable(const std::string& path)
{
    // Both literals decay to const char*, so the conditional yields a pointer, and adding path
    // builds the std::string.
    return (isEnglish() ? "Output file is not writable: " : "输出文件不可写：") + path;
}

std::string UiStrings::exportCannotCreateFile(const std::string& path, const std::string& detail)
{
    if (isEnglish())
        return "Cannot create output file: " + path + (detail.empty() ? "" : " (" + detail + ")");
    return "无法创建输出文件：" + path + (detail.empty() ? "" : "（" + detail + "）");
}

std::string UiStrings::exportWriterUnavailable(int channels, int bitDepth)
{
    return isEnglish()
               ? fmt::format("Cannot create audio writer (channels {}, bit depth {})", channels, bitDepth)
               : fmt::format("无法创建音频写入器（声道 {}，位深 {}）", channels, bitDepth);
}

std::string UiStrings::sourceChangedSinceAnalysis()
{
    return isEnglish() ? "Changed since it was analyzed; analyze again" : "分析后已被修改；请重新分析";
}

std::string UiStrings::sourceMissingSinceAnalysis()
{
    return isEnglish() ? "No longer found; analyze again" : "分析后已找不到该文件；请重新分析";
}

std::string UiStrings::dualMonoHint()
{
    return isEnglish() ? "dual mono: reads 3 dB above the same sound in mono"
                       : "双单声道：比同一声音的单声道文件高 3 dB";
}

// The label comes first and the counts after, e.g. "Analyzing… 3 / 10", in the same shape for both
// languages.
std::string UiStrings::statusAnalyzingProgress(int done, int total)
{
    return fmt::format("{} {} / {}", isEnglish() ? "Analyzing…" : "分析中…", done, total);
}

std::string UiStrings::statusProcessingProgress(int done, int total)
{
    return fmt::format("{} {} / {}", isEnglish() ? "Processing…" : "处理中…", done, total);
}

} // namespace quorvale
