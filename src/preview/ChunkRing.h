#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorvale::preview
{

// A run of decoded, resampled stereo frames with the span of source frames it stands for, so the
// consumer can tell exactly where in the file it is. `generation` names the load or seek that
// produced it; chunks of an older generation are stale and get dropped unplayed.
struct FrameChunk
{
    static constexpr int capacity = 256;

    std::uint32_t generation = 0;
    int frames = 0;
    double sourceStart = 0.0; // source frame of the first frame
    double sourceEnd = 0.0;   // source frame just after the last frame
    bool endOfStream = false; // nothing follows in this generation
    float left[capacity];
    float right[capacity];
};

// Lock-free single-producer/single-consumer ring of chunks. All memory is allocated up front; the
// producer fills a slot in place and publishes it, the consumer reads it in place and releases it.
class ChunkRing
{
public:
    // `slotCount` must be a power of two.
    explicit ChunkRing(std::size_t slotCount) : slots(new FrameChunk[slotCount]), mask(slotCount - 1) {}

    // Producer: the next free slot, or null when the ring is full.
    FrameChunk* beginWrite()
    {
        const std::size_t w = writeIndex.load(std::memory_order_relaxed);
        if (w - readIndex.load(std::memory_order_acquire) > mask)
            return nullptr;
        return &slots[w & mask];
    }
    // Producer: publishes the slot returned by beginWrite.
    void commitWrite()
    {
        writeIndex.store(writeIndex.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Consumer: the oldest published chunk, or null when the ring is empty.
    FrameChunk* front()
    {
        const std::size_t r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire))
            return nullptr;
        return &slots[r & mask];
    }
    // Consumer: releases the chunk returned by front.
    void popFront()
    {
        readIndex.store(readIndex.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

private:
    std::unique_ptr<FrameChunk[]> slots;
    const std::size_t mask;
    alignas(64) std::atomic<std::size_t> writeIndex{0};
    alignas(64) std::atomic<std::size_t> readIndex{0};
};

} // namespace quorvale::preview
