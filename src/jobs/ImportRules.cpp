/*
 * Decides which paths an import accepts. It draws a fixed list of extensions from the audio format
 * registry, turns dropped text into a file path, and probes a file by opening it and counting its
 * channels. isAudioFile looks only at the name, while AudioImportRules::probe reads the file and
 * accepts one or two channels.
 */
#include "ImportRules.h"

#include "model/Text.h"

#include <algorithm>
#include <glib.h>

namespace quorvale
{
namespace fs = std::filesystem;

const std::vector<std::string>& buildImportExtensions()
{
    // Built once, on the first call, as a function-local static; each extension is trimmed,
    // lowercased and given a leading dot, and duplicates are dropped. For example, " WAV" becomes
    // ".wav", and a bare "." is skipped.
    static const std::vector<std::string> extensions = []
    {
        std::vector<std::string> list;
        for (const auto& raw : audio::AudioFormatRegistry().fileExtensions())
        {
            auto ext = text::toLowerAscii(text::trim(raw));
            if (!ext.empty() && ext[0] != '.')
                ext.insert(ext.begin(), '.');
            if (text::isBlank(ext) || ext == ".")
                continue;
            if (std::find(list.begin(), list.end(), ext) == list.end())
                list.push_back(ext);
        }
        return list;
    }();
    return extensions;
}

std::string extensionOf(const fs::path& file)
{
    const auto name = file.filename().string();
    // The extension starts at the last dot of the name: "a.tar.gz" gives ".gz", "README" gives
    // nothing, and ".hidden" gives ".hidden".
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool isAudioFile(const fs::path& file)
{
    auto ext = text::toLowerAscii(text::trim(extensionOf(file)));
    if (ext.empty())
        return false;
    if (ext[0] != '.')
        ext.insert(ext.begin(), '.');
    const auto& list = buildImportExtensions();
    return std::find(list.begin(), list.end(), ext) != list.end();
}

namespace
{
fs::path asAbsolutePath(const std::string& textValue)
{
    fs::path p(textValue);
    // "~/Music" becomes the home folder joined with "Music"; a bare "~" becomes the home folder
    // itself once the trailing slash is trimmed.
    if (textValue == "~" || textValue.rfind("~/", 0) == 0)
    {
        const char* home = g_get_home_dir();
        p = fs::path(home ? home : "/") / textValue.substr(std::min<std::size_t>(2, textValue.size()));
    }
    else if (!p.is_absolute())
    {
        std::error_code ec;
        // If the current folder cannot be read, the path stays relative.
        p = fs::current_path(ec) / p;
    }
    auto s = p.lexically_normal().string();
    // Trailing slashes are trimmed, but a lone "/" is kept.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}
} // namespace

fs::path fileFromDragPath(const std::string& textValue)
{
    if (textValue.empty())
        return {};
    const auto asPath = asAbsolutePath(textValue);
    std::error_code ec;
    // Text that names an existing path wins; a file: URI is decoded only when the text itself does
    // not exist.
    if (fs::exists(asPath, ec))
        return asPath;
    if (text::startsWithIgnoringCase(textValue, "file:"))
    {
        GError* error = nullptr;
        gchar* local = g_filename_from_uri(textValue.c_str(), nullptr, &error);
        // The error details are dropped, because only a null result matters here.
        g_clear_error(&error);
        if (local != nullptr)
        {
            fs::path fromUrl(local);
            g_free(local);
            if (fs::exists(fromUrl, ec))
                return fromUrl;
        }
    }
    // If neither reading finds the file, the normalised path is returned anyway, and later checks
    // reject it.
    return asPath;
}

ImportProbe AudioImportRules::probe(const fs::path& file) const
{
    ImportProbe result;
    std::error_code ec;
    // A missing path, an empty path or a folder returns the default probe without opening
    // anything.
    if (file.empty() || !fs::exists(file, ec) || fs::is_directory(file, ec))
        return result;
    const auto reader = formats.createReaderFor(file);
    if (!reader)
    {
        result.reason = ImportProbe::unreadable;
        return result;
    }
    const int n = reader->info().channels;
    result.channelCount = n;
    // One or two channels are accepted; three or more are skipped with their count, and a count of
    // zero or below is treated as unreadable.
    if (n == 1 || n == 2)
        result.accepted = true;
    else if (n >= 3)
        result.reason = ImportProbe::tooManyChannels;
    else
        result.reason = ImportProbe::unreadable;
    return result;
}

} // namespace quorvale
