/*
 * Turns dropped paths into file entries on the runner thread. scanImportPaths feeds each path to
 * one Scanner, which resolves it, walks folders depth first and probes each audio file. Each
 * probed file is stored in one shared ImportResult as an entry, a skipped multichannel file or an
 * unreadable file. The first dropped folder or audio file sets the base folder. executeImport runs
 * the scan against the job's stop flags and leaves the result for the completion, even after a
 * cancel.
 */
#include "ImportJob.h"

#include "ImportRules.h"
#include "model/Text.h"

#include <algorithm>

namespace quorvale
{
namespace fs = std::filesystem;

namespace
{
// "/a/b/c.wav" gives "/a/b", while "c.wav" and "/c.wav" both give an empty string.
std::string upToLastSeparator(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The "_leveled" suffix is matched in any case, so "Mix_LEVELED" is skipped; the "_leveled_" infix
// is matched exactly, so "x_leveled_2" is skipped but "x_LEVELED_2" is walked.
bool isEarlierOutputFolder(const fs::path& folder)
{
    const auto name = folder.filename().string();
    const auto lower = text::toLowerAscii(name);
    const std::string suffix = "_leveled";
    return name.find("_leveled_") != std::string::npos ||
           (lower.size() >= suffix.size() &&
            lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0);
}

FileEntry newEntry(const fs::path& file, std::string relativePath, std::string groupKey)
{
    FileEntry e;
    e.file = file;
    e.relativePath = std::move(relativePath);
    e.groupKey = std::move(groupKey);
    return e;
}

class Scanner
{
public:
    Scanner(const std::function<bool()>& stop, ImportResult& out)
        : shouldStop(stop), result(out), rules(formats)
    {
    }

    void visit(const fs::path& p, const fs::path& root)
    {
        // Checked for every path visited, so a cancel stops a deep walk partway through.
        if (shouldStop())
            return;
        std::error_code ec;
        if (fs::is_directory(p, ec))
        {
            // Exact comparison: on a case-sensitive file system two spellings are two folders.
            if (p != root)
            {
                if (fs::is_symlink(p, ec))
                    return; // linked folders below the root are not followed
                if (isEarlierOutputFolder(p))
                    return;
            }
            // The children are listed first and visited afterwards. A listing error ends the
            // listing but keeps the children read so far.
            std::vector<fs::path> children;
            for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator();
                 it.increment(ec))
                children.push_back(it->path());
            for (const auto& child : children)
                visit(child, root);
            return;
        }
        if (!isAudioFile(p))
            return;
        const auto probe = rules.probe(p);
        if (probe.accepted)
        {
            // Under a folder root the path is relative to that root with '/' separators; for a
            // single-file root it is just the file name.
            const bool rootIsFolder = fs::is_directory(root, ec);
            const fs::path base = rootIsFolder ? root : p.parent_path();
            std::string relative =
                rootIsFolder ? p.lexically_relative(base).generic_string() : p.filename().string();
            // A backslash is an ordinary character of a Linux file name: the path keeps it, only the
            // group key reads it as a separator.
            std::string keyPath = relative;
            std::replace(keyPath.begin(), keyPath.end(), '\\', '/');
            const auto slash = keyPath.rfind('/');
            // "Drums/Kick\a.wav" becomes "Drums/Kick/a.wav" and gives the key "Drums/Kick"; a file
            // directly under the root gives an empty key.
            std::string key =
                (slash == std::string::npos || slash == 0) ? std::string() : keyPath.substr(0, slash);
            result.entries.push_back(newEntry(p, std::move(relative), std::move(key)));
        }
        else if (probe.reason == ImportProbe::tooManyChannels)
            result.skipped.push_back({p.string(), probe.channelCount});
        else if (probe.reason == ImportProbe::unreadable)
            result.unreadable.push_back(p.string());
    }

    void dropped(const std::string& textValue)
    {
        const auto file = fileFromDragPath(textValue);
        std::error_code ec;
        if (!file.empty() && fs::is_directory(file, ec))
        {
            // Only the first dropped folder or file sets the base folder; later drops leave it as
            // it is.
            if (result.baseFolder.empty())
                result.baseFolder = file.string();
            visit(file, file);
            return;
        }
        if (!isAudioFile(file))
            return;
        // A single dropped file's group key is its full folder path, so files dropped from one
        // folder share a group.
        const auto folder = upToLastSeparator(file.string());
        if (result.baseFolder.empty())
            result.baseFolder = folder;
        const auto probe = rules.probe(file);
        if (probe.accepted)
            result.entries.push_back(newEntry(file, file.filename().string(), folder));
        else if (probe.reason == ImportProbe::tooManyChannels)
            result.skipped.push_back({file.string(), probe.channelCount});
        else if (probe.reason == ImportProbe::unreadable)
            result.unreadable.push_back(file.string());
    }

private:
    // A reference, so the function passed in must outlive the Scanner, as it does within
    // scanImportPaths.
    const std::function<bool()>& shouldStop;
    ImportResult& result;
    // Declared before `rules`, so the registry is built before rules is constructed from it.
    audio::AudioFormatRegistry formats;
    AudioImportRules rules;
};
} // namespace

ImportResult scanImportPaths(const std::vector<std::string>& paths, const std::function<bool()>& shouldStop)
{
    ImportResult result;
    Scanner scanner(shouldStop, result);
    for (const auto& p : paths)
    {
        if (shouldStop())
            break;
        scanner.dropped(p);
    }
    return result;
}

void executeImport(JobRequest& request, JobContext& context)
{
    // The lambda holds `context` by reference, which is valid for the whole synchronous scan.
    auto result = scanImportPaths(request.paths, [&context] { return context.shouldStop(); });
    if (request.onImportFinished)
        context.completionTask =
            [callback = std::move(request.onImportFinished), result = std::move(result)]() mutable
        {
            callback(std::move(result));
        };
}

} // namespace quorvale
