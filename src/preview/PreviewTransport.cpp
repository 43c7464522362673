/*
 * Plays a file through three threads. The message thread loads sources, seeks, starts and stops. A
 * read-ahead thread, created on the first successful load, reads the file under feedMutex and
 * fills the ring with stereo chunks, converting the rate when the device and file rates differ.
 * The audio thread copies frames out of the ring without locks. Every load, seek or rate change
 * calls restartSegmentLocked, which bumps the generation so older chunks are dropped unplayed. The
 * audio thread reports the consumed source position and the ended generation through atomics that
 * the message thread reads.
 */
#include "preview/PreviewTransport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace quorvale::preview
{

// Staging holds one interleaved read of at most two channels; converted holds one chunk's worth of
// interleaved converter output.
PreviewTransport::PreviewTransport()
    : staging(static_cast<std::size_t>(readFrames) * 2),
      converted(static_cast<std::size_t>(FrameChunk::capacity) * 2)
{
}

PreviewTransport::~PreviewTransport()
{
    {
        // Setting quit under the mutex before notifying keeps the read-ahead thread from missing
        // the wake between its check and its wait.
        std::lock_guard lock(feedMutex);
        quit = true;
    }
    // The thread exists only after a successful load, hence the joinable check.
    feedWake.notify_all();
    if (feeder.joinable())
        feeder.join();
}

bool PreviewTransport::setSource(std::unique_ptr<audio::AudioFileReader> newReader)
{
    // Stopping first returns only after the audio thread has left any block in progress, and later
    // blocks see playing as false.
    stop();
    bool ok = false;
    {
        std::lock_guard lock(feedMutex);
        forgetSourceLocked();
        const auto& info = newReader ? newReader->info() : audio::AudioFileInfo{};
        // At most two channels are converted and played; extra channels are read into readBuffers
        // but never used.
        const int convertedChannels = std::min(info.channels, 2);
        if (newReader && info.channels > 0 && info.sampleRate > 0.0 && converter.configure(convertedChannels))
        {
            sourceChannels = info.channels;
            totalFrames = std::max<std::int64_t>(info.lengthFrames, 0);
            fileRate = info.sampleRate;
            readBuffers.assign(static_cast<std::size_t>(sourceChannels),
                               std::vector<float>(static_cast<std::size_t>(readFrames)));
            readPointers.clear();
            for (auto& buffer : readBuffers)
                readPointers.push_back(buffer.data());
            reader = std::move(newReader);
            sourceLoaded = true;
            ok = true;
        }
        // The restart runs even when loading fails, so chunks of the previous file belong to an
        // old generation and are dropped.
        restartSegmentLocked(0);
    }
    // The read-ahead thread is created once, on the first successful load, and lives until
    // destruction.
    if (ok && !feeder.joinable())
        feeder = std::thread([this] { feed(); });
    feedWake.notify_all();
    return ok;
}

void PreviewTransport::forgetSourceLocked()
{
    reader.reset();
    sourceLoaded = false;
    sourceChannels = 0;
    totalFrames = 0;
    fileRate = 0.0;
}

void PreviewTransport::clearSource()
{
    stop();
    {
        std::lock_guard lock(feedMutex);
        forgetSourceLocked();
        restartSegmentLocked(0);
    }
    feedWake.notify_all();
}

void PreviewTransport::start()
{
    // Without a source, start does nothing and isPlaying stays false.
    if (!sourceLoaded)
        return;
    playing.store(true, std::memory_order_seq_cst);
    feedWake.notify_all();
}

void PreviewTransport::stop()
{
    playing.store(false, std::memory_order_seq_cst);
    waitForAudioThreadToLeave();
}

void PreviewTransport::waitForAudioThreadToLeave() const
{
    // The audio thread reads `playing` after marking itself inside (both sequentially consistent),
    // so once it is seen outside, every later block sees the new flag. Its blocks never wait on
    // anything, so this wait is a few microseconds at most.
    const std::uint32_t seen = callbackSequence.load(std::memory_order_seq_cst);
    // An even count means the audio thread is outside a block, so there is nothing to wait for.
    if ((seen & 1u) == 0)
        return;
    // Waits until the count moves past the odd value seen, e.g. seen 7 waits for 8, which marks
    // the end of that block.
    while (callbackSequence.load(std::memory_order_seq_cst) == seen)
        std::this_thread::yield();
}

bool PreviewTransport::isPlaying() const
{
    // The transport is playing only when started and the current generation has not yet been
    // marked ended, so reaching the end reads as not playing without anyone clearing the flag.
    return playing.load(std::memory_order_relaxed) && endedGeneration.load(std::memory_order_acquire) !=
                                                          activeGeneration.load(std::memory_order_relaxed);
}

double PreviewTransport::positionFrames() const
{
    const std::uint32_t current = activeGeneration.load(std::memory_order_relaxed);
    if (consumedGeneration.load(std::memory_order_acquire) != current)
        return seekTarget; // nothing of this generation has been played yet
    return consumedPosition.load(std::memory_order_relaxed);
}

void PreviewTransport::setPositionFrames(double frame)
{
    {
        std::lock_guard lock(feedMutex);
        // Non-finite input becomes 0; with a 48000-frame file, 50000.4 clamps to 48000 and -3 to 0
        // before rounding.
        const double clamped =
            std::clamp(std::isfinite(frame) ? frame : 0.0, 0.0, static_cast<double>(totalFrames));
        restartSegmentLocked(static_cast<std::int64_t>(std::llround(clamped)));
    }
    feedWake.notify_all();
}

void PreviewTransport::prepareToPlay(int /*maximumBlockFrames*/, double sampleRate)
{
    // Taken before the restart so playback resumes where it had reached at the old rate.
    const double resumeAt = positionFrames();
    {
        std::lock_guard lock(feedMutex);
        deviceRate = sampleRate;
        // Chunks already made were converted for the previous rate.
        restartSegmentLocked(static_cast<std::int64_t>(std::llround(resumeAt)));
    }
    feedWake.notify_all();
}

void PreviewTransport::restartSegmentLocked(std::int64_t frame)
{
    // The counter is 32 bits and wraps; landing on the value endedGeneration holds (initially the
    // largest value) would make the new segment read as already ended, so that value is skipped.
    ++generation;
    if (generation == endedGeneration.load(std::memory_order_relaxed))
        ++generation; // never start a generation that already counts as ended
    seekTarget = static_cast<double>(frame);
    readFrame = frame;
    segmentStart = frame;
    outputCount = 0;
    endQueued = false;
    readFailed = false;
    stagingOffset = 0;
    stagingFrames = 0;
    converter.reset();
    // Published after the reset; until the audio thread consumes from this generation,
    // positionFrames answers seekTarget.
    activeGeneration.store(generation, std::memory_order_release);
}

// ---- audio thread ----

void PreviewTransport::getNextAudioBlock(AudioBlock& block)
{
    // Odd while inside. playing is read only after this, so once a stop sees the count even or
    // moved on, every later block sees the new flag.
    callbackSequence.fetch_add(1, std::memory_order_seq_cst);
    const bool wantsToPlay = playing.load(std::memory_order_seq_cst);
    const std::uint32_t current = activeGeneration.load(std::memory_order_acquire);
    // After this generation's end-of-stream chunk has played, blocks stay silent until a load or
    // seek starts a new generation.
    const bool ended = endedGeneration.load(std::memory_order_relaxed) == current;

    // Stale chunks go even while paused, so the read-ahead can refill from a new position.
    while (FrameChunk* chunk = ring.front())
    {
        // The ring is first in, first out and chunks are written in generation order, so the first
        // current chunk ends the purge.
        if (chunk->generation == current)
            break;
        ring.popFront();
        frontOffset = 0;
    }

    float* left = block.numChannels > 0 ? block.channels[0] : nullptr;
    float* right = block.numChannels > 1 ? block.channels[1] : nullptr;
    int written = 0;
    bool consumed = false;
    bool reachedEnd = false;
    double position = 0.0;

    if (wantsToPlay && !ended)
    {
        while (written < block.numFrames)
        {
            FrameChunk* chunk = ring.front();
            if (chunk == nullptr)
            {
                // An empty ring while playing counts as an underrun; the rest of the block becomes
                // silence below.
                underruns.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            // Takes the smaller of what the block still needs and what is left in the front chunk;
            // a 512-frame block facing 300 remaining frames takes 300, then moves on.
            const int take = std::min(block.numFrames - written, chunk->frames - frontOffset);
            if (take > 0)
            {
                const auto bytes = sizeof(float) * static_cast<std::size_t>(take);
                if (left != nullptr)
                    std::memcpy(left + written, chunk->left + frontOffset, bytes);
                if (right != nullptr)
                    std::memcpy(right + written, chunk->right + frontOffset, bytes);
                frontOffset += take;
                written += take;
            }
            consumed = true;
            // Interpolates the source position across the chunk: a chunk covering source frames
            // 1000 to 1500 in 400 device frames, read to frontOffset 100, gives 1125. An empty
            // chunk reports its end.
            position = chunk->frames > 0 ? chunk->sourceStart + (chunk->sourceEnd - chunk->sourceStart) *
                                                                    static_cast<double>(frontOffset) /
                                                                    static_cast<double>(chunk->frames)
                                         : chunk->sourceEnd;
            if (frontOffset >= chunk->frames)
            {
                // Only the end-of-stream chunk ends the generation, and its end is the file
                // length, so the final position is exact.
                const bool last = chunk->endOfStream;
                if (last)
                    position = chunk->sourceEnd;
                ring.popFront();
                frontOffset = 0;
                if (last)
                {
                    reachedEnd = true;
                    break;
                }
            }
        }
    }

    // Channels beyond stereo are always silenced; the first two are padded with silence after the
    // frames written.
    for (int c = 0; c < block.numChannels; ++c)
    {
        float* samples = block.channels[c];
        if (c >= 2)
            std::memset(samples, 0, sizeof(float) * static_cast<std::size_t>(block.numFrames));
        else if (written < block.numFrames)
            std::memset(samples + written, 0,
                        sizeof(float) * static_cast<std::size_t>(block.numFrames - written));
    }
    block.silent = written == 0;

    if (consumed)
    {
        // The position is stored before the generation is released, so once positionFrames
        // acquires a matching generation it reads this position.
        consumedPosition.store(position, std::memory_order_relaxed);
        consumedGeneration.store(current, std::memory_order_release);
    }
    if (reachedEnd)
        endedGeneration.store(current, std::memory_order_release);

    // Back to even: the block is finished and a waiting stop may return.
    callbackSequence.fetch_add(1, std::memory_order_seq_cst);
}

// ---- read-ahead thread ----

void PreviewTransport::feed()
{
    std::unique_lock lock(feedMutex);
    while (!quit)
    {
        // Sleeps with no reader, the end already queued, or no device rate yet; loads, seeks,
        // prepareToPlay and the destructor all notify the wake.
        if (!reader || endQueued || deviceRate <= 0.0)
        {
            feedWake.wait(lock);
            continue;
        }
        FrameChunk* chunk = ring.beginWrite();
        if (chunk == nullptr)
        {
            // Space comes back only when the audio thread consumes or drops chunks: soon while
            // playing, after a seek while paused, otherwise not at all.
            const auto pause = playing.load(std::memory_order_relaxed) ? std::chrono::milliseconds(3)
                                                                       : std::chrono::milliseconds(20);
            feedWake.wait_for(lock, pause);
            continue;
        }
        // The chunk becomes visible to the audio thread only at commitWrite, after it has been
        // filled.
        if (produceChunk(*chunk))
            ring.commitWrite();
    }
}

bool PreviewTransport::produceChunk(FrameChunk& chunk)
{
    // Tagged with the generation current under the lock, so a seek made after this chunk was
    // written makes the audio thread drop it.
    chunk.generation = generation;
    chunk.frames = 0;
    chunk.endOfStream = false;
    // Equal rates copy frames straight through; any difference, however small, goes through the
    // converter.
    if (deviceRate == fileRate)
        produceDirect(chunk);
    else
        produceConverted(chunk);
    // After the end-of-stream chunk the feed loop sleeps until a restart clears endQueued.
    if (chunk.endOfStream)
        endQueued = true;
    return true;
}

bool PreviewTransport::readSource(std::int64_t start, int frames)
{
    if (!reader->read(readPointers.data(), start, frames))
    {
        // A file that stops delivering frames ends its playback there.
        readFailed = true;
        return false;
    }
    return true;
}

void PreviewTransport::produceDirect(FrameChunk& chunk)
{
    // Reads at most one chunk's capacity of what remains; at the end this is 0 frames, and the
    // chunk only marks the end.
    const auto remaining = totalFrames - readFrame;
    const int frames =
        static_cast<int>(std::min<std::int64_t>(FrameChunk::capacity, std::max<std::int64_t>(remaining, 0)));
    chunk.sourceStart = static_cast<double>(readFrame);
    if (frames > 0 && readSource(readFrame, frames))
    {
        const float* first = readBuffers[0].data();
        const float* second = sourceChannels > 1 ? readBuffers[1].data() : first; // mono on both sides
        std::memcpy(chunk.left, first, sizeof(float) * static_cast<std::size_t>(frames));
        std::memcpy(chunk.right, second, sizeof(float) * static_cast<std::size_t>(frames));
        chunk.frames = frames;
        readFrame += frames;
    }
    chunk.sourceEnd = static_cast<double>(readFrame);
    // A failed read also ends the generation, and its end is reported as the full length.
    if (readFrame >= totalFrames || readFailed)
    {
        chunk.endOfStream = true;
        chunk.sourceEnd = static_cast<double>(totalFrames);
    }
}

void PreviewTransport::produceConverted(FrameChunk& chunk)
{
    // Device frames per source frame, e.g. 48000 / 44100 is about 1.088, so 1024 source frames
    // become about 1114 device frames.
    const double ratio = deviceRate / fileRate;
    const int channels = std::min(sourceChannels, 2);
    long produced = 0;
    bool finished = false;
    while (produced < FrameChunk::capacity)
    {
        // Staging is refilled only once the converter has taken all of it; leftover frames are
        // offered again on the next pass.
        if (stagingFrames == 0 && readFrame < totalFrames && !readFailed)
        {
            const int frames = static_cast<int>(std::min<std::int64_t>(readFrames, totalFrames - readFrame));
            if (readSource(readFrame, frames))
            {
                for (int i = 0; i < frames; ++i)
                    for (int c = 0; c < channels; ++c)
                        staging[static_cast<std::size_t>(i * channels + c)] =
                            readBuffers[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
                stagingOffset = 0;
                stagingFrames = frames;
                readFrame += frames;
            }
        }
        // End of input lets the converter flush its remaining output once the file is read through
        // or a read failed.
        const bool endOfInput = readFrame >= totalFrames || readFailed;
        const auto result = converter.process(staging.data() + stagingOffset * channels, stagingFrames,
                                              converted.data() + produced * channels,
                                              FrameChunk::capacity - produced, ratio, endOfInput);
        // A converter error ends the generation; the chunk keeps what was made so far and is
        // marked end of stream.
        if (!result.ok)
        {
            finished = true;
            break;
        }
        stagingOffset += result.inputUsed;
        stagingFrames -= result.inputUsed;
        produced += result.outputGenerated;
        if (result.inputUsed == 0 && result.outputGenerated == 0 && (endOfInput || stagingFrames > 0))
        {
            // Flushed completely (or, defensively, stuck): nothing more comes from this generation.
            finished = true;
            break;
        }
    }

    // Deinterleaves into the chunk, copying mono to both sides as produceDirect does.
    for (long i = 0; i < produced; ++i)
    {
        const float l = converted[static_cast<std::size_t>(i * channels)];
        chunk.left[i] = l;
        chunk.right[i] = channels > 1 ? converted[static_cast<std::size_t>(i * channels + 1)] : l;
    }
    chunk.frames = static_cast<int>(produced);

    const auto total = static_cast<double>(totalFrames);
    const auto start = static_cast<double>(segmentStart);
    // Source positions come from the device frames output in this generation divided by the ratio:
    // segmentStart 1000, ratio 2 and 4096 frames already output give a start of 3048. Both ends
    // are clamped to the file length.
    chunk.sourceStart = std::min(total, start + static_cast<double>(outputCount) / ratio);
    outputCount += produced;
    chunk.sourceEnd = std::min(total, start + static_cast<double>(outputCount) / ratio);
    if (finished)
    {
        chunk.endOfStream = true;
        chunk.sourceEnd = total;
    }
}

} // namespace quorvale::preview
