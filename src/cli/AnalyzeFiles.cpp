/*
 * Turns command-line paths into an ordered list of audio files and measures them in parallel for
 * the analyze command. collectAudioFiles walks folders depth-first through walk and
 * hasAudioExtension. analyzeFiles then hands the list out to worker threads through a shared
 * atomic index while the calling thread reports progress. Each worker writes only its own result
 * slots, and a mutex-guarded count of finished files is the only other state the threads share.
 */
#include "AnalyzeFiles.h"

#include "model/Text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvale::cli
{
namespace fs = std::filesystem;

namespace
{
bool hasAudioExtension(const fs::path& file, const std::vector<std::string>& extensions)
{
    // The extension includes its dot and is trimmed and lower-cased before the lookup, so
    // "Song.WAV" gives ".wav". A file with no extension never matches.
    const std::string ext = text::toLowerAscii(text::trim(file.extension().string()));
    return !ext.empty() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

void walk(const fs::path& folder, const fs::path& root, const std::vector<std::string>& extensions,
          std::vector<fs::path>& out)
{
    std::error_code ec;
    // A symlinked subfolder passes child.is_directory, which follows links, and is then dropped
    // here. The root itself is walked even when it is a link.
    if (folder != root && fs::is_symlink(folder, ec))
        return; // linked folders below the dropped one are not followed
    std::vector<fs::directory_entry> children;
    // If a folder cannot be listed, or an error occurs partway through, the listing ends with what
    // was read so far and nothing is raised.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(*it);
    // Sorting by path gives the same order on every run, whatever order the file system lists
    // entries in.
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& child : children)
    {
        if (child.is_directory(ec))
            walk(child.path(), root, extensions, out);
        else if (hasAudioExtension(child.path(), extensions))
            out.push_back(child.path());
    }
}
} // namespace

bool AnalyzedFile::failed() const
{
    return !measurement.error.empty() && !isSilenceFailure(measurement.error);
}

std::vector<fs::path> collectAudioFiles(const std::vector<std::string>& paths,
                                        const std::vector<std::string>& extensions,
                                        std::vector<fs::path>& emptyFolders)
{
    std::vector<fs::path> files;
    for (const auto& text : paths)
    {
        const fs::path path(text);
        std::error_code ec;
        if (fs::is_directory(path, ec))
        {
            const auto before = files.size();
            walk(path, path, extensions, files);
            // Emptiness is judged by whether the walk added any file, so a folder holding only
            // non-audio files counts as empty too.
            if (files.size() == before)
                emptyFolders.push_back(path);
        }
        else
        {
            files.push_back(path);
        }
    }
    return files;
}

std::vector<AnalyzedFile> analyzeFiles(const std::vector<fs::path>& files, const LevelMeasureOptions& options,
                                       unsigned threads,
                                       const std::function<void(std::size_t, std::size_t)>& progress)
{
    std::vector<AnalyzedFile> results(files.size());
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;

    auto worker = [&]
    {
        audio::AudioFormatRegistry registry;
        const LevelAnalyzer analyzer(registry);
        // The atomic counter hands each index to exactly one worker, so results[i] is written
        // without a lock. A worker stops once the counter passes the end.
        for (std::size_t i = next++; i < files.size(); i = next++)
        {
            AnalyzedFile& r = results[i];
            r.path = files[i];
            r.measurement = analyzer.measure(files[i], options, r.info);
            const std::lock_guard lock(mutex);
            ++done;
            changed.notify_all();
        }
    };
    // At least one thread is started even for an empty list; it finds no index and exits at once.
    const unsigned count = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(files.size())));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < count; ++t)
        pool.emplace_back(worker);
    {
        std::unique_lock lock(mutex);
        while (done < files.size())
        {
            // Wakes on each finished file, or after 200 ms at most. It calls progress with the
            // lock released, so a slow callback never holds up the workers.
            changed.wait_for(lock, std::chrono::milliseconds(200));
            const std::size_t now = done;
            lock.unlock();
            if (progress)
                progress(now, files.size());
            lock.lock();
        }
    }
    for (auto& t : pool)
        t.join();
    return results;
}

} // namespace quorvale::cli
