#include "export/BatchProcessor.h"

#include "audio/AudioFileWriter.h"
#include "audio/HelperThread.h"
#include "export/EarlyWriteback.h"
#include "export/PartialFile.h"
#include "export/RenderFormat.h"
#include "export/SourceCheck.h"
#include "export/TpdfDither.h"
#include "model/Decibels.h"
#include "model/Language.h"
#include "model/UiStrings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorvale
{

using namespace export_detail;

namespace
{

constexpr int kBlockFrames = 65536;

// Two workers creating the same folder at once must not fail each other.
std::mutex& folderCreationMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string createFolder(const fs::path& folder)
{
    const std::lock_guard lock(folderCreationMutex());
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::error_code statusError;
    if (fs::is_directory(folder, statusError))
        return {};
    return ec ? ec.message() : std::strerror(ENOTDIR);
}

ExportFormat writtenFormat(ExportFormat setting)
{
    return setting == ExportFormat::flac || setting == ExportFormat::aiff ? setting : ExportFormat::wav;
}

} // namespace

bool BatchProcessor::processFile(const FileEntry& entry, const AppSettings& settings,
                                 const fs::path& importFolder, double gain, std::string& errorMessage,
                                 const std::atomic<bool>* cancelFlag, fs::path& outputFile) const
{
    outputFile.clear();
    const auto fail = [&errorMessage](std::string text)
    {
        errorMessage = std::move(text);
        return false;
    };

    if (auto changed = sourceChangeSinceMeasured(entry); !changed.empty())
        return fail(std::move(changed));
    auto reader = formats.createReaderFor(entry.file);
    if (!reader)
        return fail(tr("无法读取源文件", "Cannot read source file"));
    const auto& source = reader->info();
    const int channels = source.channels;
    if (channels >= 3)
        return fail("Unsupported channel count: " + std::to_string(channels) +
                    " (only mono and stereo are supported)");
    if (channels < 1 || source.lengthFrames < 1)
        return fail(tr("源文件没有音频数据", "Source file has no audio"));

    const std::string ext(exportFormatName(settings.exportFormat));
    fs::path output = entry.outputPath.empty() ? resolveOutputFile(entry, settings, importFolder)
                                               : fs::path(entry.outputPath).replace_extension("." + ext);
    output = ensureWritableOutputPath(output, entry.file, ext);

    const fs::path folder = output.parent_path();
    if (const auto reason = createFolder(folder); !reason.empty())
        return fail(UiStrings::exportCannotCreateFolder(folder.string(), reason));

    std::error_code ec;
    const auto status = fs::status(output, ec);
    if (fs::is_directory(status))
        return fail(UiStrings::exportCannotCreateFile(output.string(), std::strerror(EISDIR)));
    // The new file replaces the old one by a rename, which the folder's permissions would allow even for
    // a read-only file; the file's own permission decides, as it would for writing in place.
    if (fs::exists(status) && ::access(output.c_str(), W_OK) != 0)
        return fail(UiStrings::exportOutputNotWritable(output.string()));

    PartialFile partial(output);
    if (const auto reason = partial.create(); !reason.empty())
        return fail(UiStrings::exportCannotCreateFile(output.string(), reason));

    const ExportFormat format = writtenFormat(settings.exportFormat);
    const auto possible = audio::possibleBitDepths(format);
    if (possible.empty())
        return fail(UiStrings::exportWriterUnavailable(channels, 0));

    audio::AudioWriteSpec spec;
    spec.format = format;
    spec.channels = channels;
    spec.sampleRate = source.sampleRate;
    spec.bitsPerSample = supportedBitDepth(requestedBitDepth(settings.exportBitDepth, source), possible);
    spec.expectedFrames = source.lengthFrames;
    if (settings.keepMetadata)
        spec.metadata =
            audio::leveledCopyMetadata(audio::readAudioMetadata(entry.file),
                                       {spec.sampleRate, spec.bitsPerSample, channels, gainToDecibels(gain)});
    std::string writerError;
    auto writer = audio::AudioFileWriter::create(partial.temporaryPath(), spec, writerError);
    if (!writer)
        return fail(UiStrings::exportWriterUnavailable(channels, spec.bitsPerSample));

    const bool dither =
        needsDither(settings.ditherOnExport, spec.isFloatingPoint(), gain, source, spec.bitsPerSample);
    TpdfDither ditherSource(spec.bitsPerSample);
    const bool applyGain = std::fabs(gain - 1.0) > 1e-9;
    const float gainF = static_cast<float>(gain);

    // With a hardware thread to spare, a helper writes each block (and starts it towards the disk)
    // while the next one is read and dithered, in two alternating buffers; blocks reach the writer in
    // order, so the file is the same.
    const audio::FileWorkScope working;
    auto started = audio::HelperThread::tryStart();
    const std::size_t bufferCount = started ? 2 : 1;
    std::vector<float> storage(bufferCount * static_cast<std::size_t>(channels) * kBlockFrames);
    std::vector<std::vector<float*>> blocks(bufferCount,
                                            std::vector<float*>(static_cast<std::size_t>(channels)));
    for (std::size_t b = 0; b < bufferCount; ++b)
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
            blocks[b][c] = storage.data() + (b * static_cast<std::size_t>(channels) + c) * kBlockFrames;

    EarlyWriteback writeback(partial.temporaryPath());
    std::atomic<bool> writeFailed{false};
    const auto writeBlock = [&writer, &writeback, &writeFailed](float* const* block, int frames)
    {
        if (writeFailed.load())
            return; // nothing more goes into a file that is given up
        if (!writer->write(block, frames))
            writeFailed = true;
        else
            writeback.start();
    };
    // Declared after everything its tasks touch, so that on every return it finishes them first.
    auto helper = std::move(started);

    const auto writeFailedText = []
    {
        return tr("写入输出失败，请检查磁盘空间", "Write failed; check free disk space");
    };
    // Every failure below waits for the queued writes and closes the writer first; `partial` then
    // removes the unfinished file. A write that failed before the failure at hand is the one reported,
    // as it came first.
    const auto abandon = [&](std::string text)
    {
        helper.reset();
        writer->close();
        return fail(writeFailed.load() ? writeFailedText() : std::move(text));
    };
    std::uint64_t blockIndex = 0;
    for (std::int64_t position = 0; position < source.lengthFrames; ++blockIndex)
    {
        if (cancelFlag != nullptr && cancelFlag->load())
            return abandon(tr("已取消", "Cancelled"));
        const int frames =
            static_cast<int>(std::min<std::int64_t>(kBlockFrames, source.lengthFrames - position));
        float* const* block = blocks[blockIndex % bufferCount].data();
        // The buffer's previous block (two back) must be written before it is refilled.
        if (helper && blockIndex >= 2)
            helper->waitUntilDone(blockIndex - 1);
        if (writeFailed.load())
            return abandon(writeFailedText());
        if (!reader->read(block, position, frames))
            return abandon(tr("读取源音频失败", "Failed to read source audio"));
        for (int c = 0; c < channels; ++c)
        {
            float* samples = block[c];
            if (applyGain)
                std::transform(samples, samples + frames, samples, [gainF](float s) { return s * gainF; });
            if (dither)
                ditherSource.apply(samples, frames);
        }
        if (helper && helper->overBudget())
            helper.reset(); // more file work has started than the machine has threads for
        if (helper)
            helper->post([&writeBlock, block, frames] { writeBlock(block, frames); });
        else
            writeBlock(block, frames);
        position += frames;
    }
    helper.reset(); // every block is written
    if (writeFailed.load())
        return abandon(writeFailedText());
    // Closing writes the final header and flushing reaches the disk; on a full disk either can fail.
    if (!writer->close() || !partial.flush().empty())
        return fail(writeFailedText());
    writer.reset();
    // A source rewritten while it was read would give a file of neither version.
    if (auto changed = sourceChangeSinceMeasured(entry); !changed.empty())
        return fail(std::move(changed));
    if (const auto reason = partial.commit(); !reason.empty())
        return fail(UiStrings::exportCannotCreateFile(output.string(), reason));

    outputFile = output;
    return true;
}

} // namespace quorvale
