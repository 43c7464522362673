#pragma once

// What this process holds in memory, for tests that bound it. Header only, so every test folder can
// use it without linking anything new.
//
// Two views: the heap bytes in use now (the allocator's own count: glibc's, or the sanitizer's when
// the build is instrumented, since the sanitizer replaces glibc's allocator), and the resident set
// with its peak, which the kernel keeps and lets a process reset.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <malloc.h>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Declared here: GCC 12 ships the sanitizers' runtime with this function but not the header that
// declares it (sanitizer/allocator_interface.h).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define QUORVALE_SANITIZED_ALLOCATOR 1
#else
#define QUORVALE_SANITIZED_ALLOCATOR 0
#endif

namespace quorvale::testing
{

// Whether a sanitizer's allocator runs this process: it keeps freed blocks in quarantine and adds
// shadow memory, so resident-set figures say little about the program's own needs.
constexpr bool sanitizedAllocator()
{
    return QUORVALE_SANITIZED_ALLOCATOR != 0;
}

// Bytes of heap handed out and not yet freed.
inline std::size_t heapBytesInUse()
{
#if QUORVALE_SANITIZED_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A "VmRSS"/"VmHWM" line of /proc/self/status in bytes (0 when it cannot be read).
inline std::size_t procStatusBytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return static_cast<std::size_t>(std::stoull(line.substr(key.size() + 1))) * 1024u;
    return 0;
}

inline std::size_t residentBytes()
{
    return procStatusBytes("VmRSS");
}

inline std::size_t peakResidentBytes()
{
    return procStatusBytes("VmHWM");
}

// Starts a new peak at the current resident size (Linux: "5" written to clear_refs). Answers whether
// the kernel took it.
inline bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace quorvale::testing
