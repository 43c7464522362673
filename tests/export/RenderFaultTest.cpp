/*
 * Drives BatchProcessor::processFile into each way an export can fail and checks the error text in
 * English and Chinese. It also checks what stays on disk: nothing is created for an unreadable
 * source, no partial output is left after a read error, a full disk or a cancel, and an earlier
 * export stays in place. renderIn builds a fresh registry and processor for every call under the
 * chosen language. Permission cases run in a child without root privileges, and the disk case runs
 * under a file size limit.
 */
#include "ExportFixtures.h"
#include "Unprivileged.h"
#include "export/BatchProcessor.h"
#include "support/AudioFixtures.h"
#include "support/LanguageScope.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <thread>

using namespace quorvale;
using namespace quorvale::testing;
namespace fs = std::filesystem;

namespace
{

// One render's result: whether it succeeded, its error text, and the output path it reported.
struct Outcome
{
    bool ok = false;
    std::string error;
    fs::path output;
};

Outcome renderIn(UiLanguage language, const FileEntry& entry, const AppSettings& settings,
                 const fs::path& importFolder, double gain = 1.0, const std::atomic<bool>* cancel = nullptr)
{
    // The expectations show the same failure giving English or Chinese text, depending on the
    // language chosen here for the duration of the call.
    LanguageScope scope(language);
    const audio::AudioFormatRegistry registry;
    const BatchProcessor processor(registry);
    Outcome o;
    o.ok = processor.processFile(entry, settings, importFolder, gain, o.error, cancel, o.output);
    return o;
}

// The error text in English and in Chinese; both renders must fail.
std::pair<std::string, std::string> bothTexts(const FileEntry& entry, const AppSettings& settings,
                                              const fs::path& importFolder)
{
    const auto en = renderIn(UiLanguage::english, entry, settings, importFolder);
    const auto zh = renderIn(UiLanguage::chinese, entry, settings, importFolder);
    EXPECT_FALSE(en.ok);
    EXPECT_FALSE(zh.ok);
    // A failed render reports no output path. This is checked on the English run only.
    EXPECT_TRUE(en.output.empty());
    return {en.error, zh.error};
}

// Lets a child without root privileges reach the files below `dir`.
void openUp(const fs::path& dir)
{
    // Sets 0755, so other users may enter and read the folder but not write to it.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

} // namespace

// Five sources that cannot be read: missing, cut inside the header, 5000 copies of one byte,
// empty, and a folder named like a WAV file. All of them give the same text.
TEST(RenderFaults, UnreadableSourcesCreateNothing)
{
    TempDir dir;
    writeAudio(dir / "in/good.wav", sine(1, 48000, 1.0, 440, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto good = readFile(dir / "in/good.wav");
    writeFile(dir / "in/header-cut.wav", good.substr(0, 30));
    writeFile(dir / "in/noise.wav", std::string(5000, '\x5a'));
    writeFile(dir / "in/empty.wav", "");
    fs::create_directories(dir / "in/folder.wav");
    for (const char* name : {"missing.wav", "header-cut.wav", "noise.wav", "empty.wav", "folder.wav"})
    {
        SCOPED_TRACE(name);
        const auto [en, zh] =
            bothTexts(exportEntry(dir / "in" / name, dir / "in"), exportSettings(dir / "out"), dir / "in");
        EXPECT_EQ(en, "Cannot read source file");
        EXPECT_EQ(zh, "无法读取源文件");
    }
    // Each failure happens before any output folder is made, so not even the output root exists.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(RenderFaults, SourceCutShortFailsMidRenderAndLeavesNoFile)
{
    TempDir dir;
    writeAudio(dir / "in/full.flac", noise(2, 48000, 6.0, 0.5, 3), 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const auto bytes = readFile(dir / "in/full.flac");
    // The header still promises six seconds; the stream ends after about a third of them.
    writeFile(dir / "in/Cut.flac", bytes.substr(0, bytes.size() / 3));
    const auto entry = exportEntry(dir / "in/Cut.flac", dir / "in");
    const auto [en, zh] = bothTexts(entry, exportSettings(dir / "out"), dir / "in");
    EXPECT_EQ(en, "Failed to read source audio");
    EXPECT_EQ(zh, "读取源音频失败");
    // The folder was made before rendering began; the partial output is gone.
    EXPECT_EQ(listTree(dir / "out"), std::vector<std::string>{"in_leveled_-18.0RMS"});
}

// Three and six channels are refused. The expectations show that this message is the same in both
// languages.
TEST(RenderFaults, MoreThanTwoChannels)
{
    TempDir dir;
    for (const int channels : {3, 6})
    {
        const auto source = dir / "in" / ("surround" + std::to_string(channels) + ".wav");
        writeAudio(source, sine(channels, 48000, 0.1, 440, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        const auto [en, zh] =
            bothTexts(exportEntry(source, dir / "in"), exportSettings(dir / "out"), dir / "in");
        const auto text = "Unsupported channel count: " + std::to_string(channels) +
                          " (only mono and stereo are supported)";
        EXPECT_EQ(en, text);
        EXPECT_EQ(zh, text);
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(RenderFaults, OutputFolderBlockedByAFile)
{
    TempDir dir;
    const auto source = dir / "in/Kick.wav";
    writeAudio(source, sine(1, 48000, 0.1, 60, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // A plain file sits where the export folder must go.
    writeFile(dir / "out/in_leveled_-18.0RMS", "a file where the folder should be");
    const auto [en, zh] = bothTexts(exportEntry(source, dir / "in"), exportSettings(dir / "out"), dir / "in");
    const auto folder = (dir / "out/in_leveled_-18.0RMS").string();
    // rfind(..., 0) == 0 tests for a prefix. Only the prefix and the closing parenthesis are
    // checked, since the system's reason text between them is not fixed here. The Chinese text
    // uses full-width punctuation.
    EXPECT_EQ(en.rfind("Cannot create output folder: " + folder + " (", 0), 0u) << en;
    EXPECT_EQ(en.back(), ')');
    EXPECT_EQ(zh.rfind("无法创建输出文件夹：" + folder + "（", 0), 0u) << zh;
    EXPECT_EQ(readFile(dir / "out/in_leveled_-18.0RMS"), "a file where the folder should be");
}

TEST(RenderFaults, OutputNameTakenByAFolder)
{
    TempDir dir;
    const auto source = dir / "in/Kick.wav";
    writeAudio(source, sine(1, 48000, 0.1, 60, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    fs::create_directories(dir / "out/in_leveled_-18.0RMS/Kick.wav");
    const auto [en, zh] = bothTexts(exportEntry(source, dir / "in"), exportSettings(dir / "out"), dir / "in");
    const auto path = (dir / "out/in_leveled_-18.0RMS/Kick.wav").string();
    // The system's reason stays untranslated inside the Chinese parentheses.
    EXPECT_EQ(en, "Cannot create output file: " + path + " (Is a directory)");
    EXPECT_EQ(zh, "无法创建输出文件：" + path + "（Is a directory）");
    // The blocking folder is left as it was, and nothing is added beside it.
    EXPECT_EQ(listTree(dir / "out"),
              (std::vector<std::string>{"in_leveled_-18.0RMS", "in_leveled_-18.0RMS/Kick.wav"}));
}

TEST(RenderFaults, ReadOnlyExistingOutputIsKept)
{
    // Root may write any file, so the render runs in a child that has given up root.
    TempDir dir;
    // The unprivileged child must reach the files below the temporary folder.
    openUp(dir.path());
    const auto source = dir / "in/Kick.wav";
    writeAudio(source, sine(1, 48000, 0.5, 60, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto folder = dir / "out/in_leveled_-18.0RMS";
    const auto existing = folder / "Kick.wav";
    writeFile(existing, "an earlier export the user protected");
    // The folder itself is writable by anyone: only the file's own permission forbids replacing it.
    fs::permissions(dir / "out", fs::perms::all);
    fs::permissions(folder, fs::perms::all);
    fs::permissions(existing, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const auto entry = exportEntry(source, dir / "in");
    const auto settings = exportSettings(dir / "out");
    // runUnprivileged returns an empty optional when no such child could run, which the next line
    // reports.
    const auto text = runUnprivileged(
        [&]
        {
            const auto o = renderIn(UiLanguage::english, entry, settings, dir / "in");
            return (o.ok ? "ok " : "failed ") + o.error;
        });
    ASSERT_TRUE(text.has_value()) << "no child without root privileges could run";
    // The render refuses up front, and the protected file keeps its content, with no temporary
    // file beside it.
    EXPECT_EQ(*text, "failed Output file is not writable: " + existing.string());
    EXPECT_EQ(readFile(existing), "an earlier export the user protected");
    EXPECT_EQ(listTree(folder), std::vector<std::string>{"Kick.wav"});
}

TEST(RenderFaults, FolderWithoutWritePermission)
{
    TempDir dir;
    openUp(dir.path());
    const auto source = dir / "in/Kick.wav";
    writeAudio(source, sine(1, 48000, 0.5, 60, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // A read-only source is enough: rendering never opens it for writing.
    fs::permissions(source, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Both folders are 0755, so the unprivileged child can read them but cannot create the output
    // file.
    fs::create_directories(dir / "out/in_leveled_-18.0RMS");
    openUp(dir / "out");
    openUp(dir / "out/in_leveled_-18.0RMS");
    // A second root that anyone may write to, to show that the same entry then renders normally.
    fs::create_directories(dir / "writable");
    fs::permissions(dir / "writable", fs::perms::all);

    const auto entry = exportEntry(source, dir / "in");
    const auto text = runUnprivileged(
        [&]
        {
            const auto denied = renderIn(UiLanguage::chinese, entry, exportSettings(dir / "out"), dir / "in");
            const auto allowed =
                renderIn(UiLanguage::chinese, entry, exportSettings(dir / "writable"), dir / "in");
            // Both results are joined with a bar, so the parent checks them in one string.
            return denied.error + "|" + (allowed.ok ? allowed.output.string() : allowed.error);
        });
    ASSERT_TRUE(text.has_value()) << "no child without root privileges could run";
    const auto path = (dir / "out/in_leveled_-18.0RMS/Kick.wav").string();
    EXPECT_EQ(*text, "无法创建输出文件：" + path + "（Permission denied）|" +
                         (dir / "writable/in_leveled_-18.0RMS/Kick.wav").string());
    // The denied attempt left nothing in the export folder.
    EXPECT_TRUE(fs::is_empty(dir / "out/in_leveled_-18.0RMS"));
}

TEST(RenderFaults, FullDiskLeavesNoPartialFileAndKeepsTheOldOutput)
{
    TempDir dir;
    const auto source = dir / "in/Long.wav";
    writeAudio(source, noise(2, 48000, 10.0, 0.5, 5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto folder = dir / "out/in_leveled_-18.0RMS";
    writeFile(folder / "Long.wav", "the previous export");
    const auto entry = exportEntry(source, dir / "in");
    const auto settings = exportSettings(dir / "out");
    // Files may grow to 1 MB; the 24-bit output would need about 2.9 MB.
    auto bits24 = settings;
    bits24.exportBitDepth = ExportBitDepth::bits24;
    const auto text = runWithFileSizeLimit(
        1 << 20,
        [&]
        {
            const auto en = renderIn(UiLanguage::english, entry, bits24, dir / "in", 0.5);
            const auto zh = renderIn(UiLanguage::chinese, entry, bits24, dir / "in", 0.5);
            return en.error + "|" + zh.error;
        });
    ASSERT_TRUE(text.has_value());
    // Both languages fail in the write step.
    EXPECT_EQ(*text, "Write failed; check free disk space|写入输出失败，请检查磁盘空间");
    // No partial file is left, and the earlier export keeps its content.
    EXPECT_EQ(listTree(folder), std::vector<std::string>{"Long.wav"});
    EXPECT_EQ(readFile(folder / "Long.wav"), "the previous export");
}

TEST(RenderFaults, CancelBeforeTheFirstBlock)
{
    TempDir dir;
    const auto source = dir / "in/Kick.wav";
    writeAudio(source, sine(1, 48000, 0.5, 60, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The flag is already set, so the render stops before it writes any block.
    const std::atomic<bool> cancel{true};
    const auto entry = exportEntry(source, dir / "in");
    const auto en =
        renderIn(UiLanguage::english, entry, exportSettings(dir / "out"), dir / "in", 1.0, &cancel);
    const auto zh =
        renderIn(UiLanguage::chinese, entry, exportSettings(dir / "out"), dir / "in", 1.0, &cancel);
    EXPECT_FALSE(en.ok);
    EXPECT_EQ(en.error, "Cancelled");
    EXPECT_EQ(zh.error, "已取消");
    EXPECT_TRUE(en.output.empty());
    // The export folder is made before the cancel is checked, but no file is written into it.
    EXPECT_EQ(listTree(dir / "out"), std::vector<std::string>{"in_leveled_-18.0RMS"});
}

TEST(RenderFaults, CancelMidFileRemovesWhatWasWritten)
{
    TempDir dir;
    const auto source = dir / "in/Long.wav";
    // Three minutes: many blocks, so the cancel lands while the file is being written.
    writeAudio(source, sine(1, 48000, 180.0, 440, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto folder = dir / "out/in_leveled_-18.0RMS";
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::atomic<std::uintmax_t> seenBytes{0};
    // Cancels once the unfinished output holds at least two blocks of samples.
    std::thread watcher(
        [&]
        {
            while (!finished.load())
            {
                std::error_code ec;
                // The error_code overloads let the watcher poll before the folder exists, without
                // throwing; it simply tries again.
                for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                {
                    const auto size = fs::file_size(it->path(), ec);
                    // 2 × 65536 × 2 = 262144 bytes: two 65536-frame blocks of mono 16-bit samples.
                    if (!ec && size > 2 * 65536 * 2)
                    {
                        seenBytes = size;
                        cancel = true;
                        return;
                    }
                }
                std::this_thread::yield();
            }
        });
    const auto o = renderIn(UiLanguage::english, exportEntry(source, dir / "in"), exportSettings(dir / "out"),
                            dir / "in", 0.5, &cancel);
    // Stops the watcher if the render ended before it saw enough bytes.
    finished = true;
    watcher.join();
    // On a fast enough disk, the 180 s file can be written before the watcher acts; then nothing
    // about cancelling can be checked.
    if (o.ok)
        GTEST_SKIP() << "the render finished before the cancel arrived";
    EXPECT_EQ(o.error, "Cancelled");
    EXPECT_GT(seenBytes.load(), 0u);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(RenderFaults, OutputRootBehindAFolderWithoutAccess)
{
    TempDir dir;
    openUp(dir.path());
    const auto source = dir / "in/Kick.wav";
    writeAudio(source, sine(1, 48000, 0.1, 60, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    fs::create_directories(dir / "private/out");
    // With owner-only access, the unprivileged child cannot enter private, so making the export
    // folder below private/out fails.
    fs::permissions(dir / "private", fs::perms::owner_all);
    const auto entry = exportEntry(source, dir / "in");
    const auto text = runUnprivileged(
        [&] {
            return renderIn(UiLanguage::english, entry, exportSettings(dir / "private/out"), dir / "in")
                .error;
        });
    ASSERT_TRUE(text.has_value()) << "no child without root privileges could run";
    EXPECT_EQ(*text, "Cannot create output folder: " + (dir / "private/out/in_leveled_-18.0RMS").string() +
                         " (Permission denied)");
    // The failed attempt created nothing inside the output root.
    EXPECT_TRUE(fs::is_empty(dir / "private/out"));
}
