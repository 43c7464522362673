#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvale::export_detail
{

// The 32-bit Mersenne Twister (MT19937, the parameters of std::mt19937) giving exactly
// std::mt19937's sequence for the same seed, but producing a whole state's worth of outputs at a
// time with vector instructions: the recurrence lets 227 consecutive words be updated
// independently, and the tempering is per word. Owned by one thread.
class Mt19937Block
{
public:
    static constexpr int kStateSize = 624;

    explicit Mt19937Block(std::uint32_t seed);

    // The next `count` outputs, as `count` calls of std::mt19937 would give them.
    void generate(std::uint32_t* out, std::size_t count);

    // The tempered outputs not yet handed out, and their number (0 to kStateSize). Consuming them
    // with `consume` keeps the sequence; `refill` makes a fresh state's worth when none is left.
    const std::uint32_t* available() const { return tempered + next; }
    int availableCount() const { return kStateSize - next; }
    void consume(int count) { next += count; }
    void refill();

private:
    std::uint32_t state[kStateSize];
    std::uint32_t tempered[kStateSize];
    int next = kStateSize;
};

} // namespace quorvale::export_detail
