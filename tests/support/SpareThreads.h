#pragma once

// Control over the spare hardware threads that file work may borrow a helper from. Header only:
// every test that includes it already links the audio library.

#include "audio/HelperThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace quorvale::testing
{

// Holds enough file-work scopes that no helper can start on this machine.
struct NoSpareThreads
{
    NoSpareThreads()
    {
        const auto hardware = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < hardware; ++i)
            scopes.push_back(std::make_unique<audio::FileWorkScope>());
    }
    std::vector<std::unique_ptr<audio::FileWorkScope>> scopes;
};

// While it lives, another thread keeps taking every spare hardware thread and letting them go
// again, so work in progress sees its helper come and go at arbitrary points.
class SpareThreadsComeAndGo
{
public:
    SpareThreadsComeAndGo()
        : contender(
              [this]
              {
                  while (!stop)
                  {
                      const NoSpareThreads full;
                      std::this_thread::sleep_for(std::chrono::microseconds(300));
                  }
              })
    {
    }
    ~SpareThreadsComeAndGo()
    {
        stop = true;
        contender.join();
    }
    SpareThreadsComeAndGo(const SpareThreadsComeAndGo&) = delete;
    SpareThreadsComeAndGo& operator=(const SpareThreadsComeAndGo&) = delete;

private:
    std::atomic<bool> stop{false};
    std::thread contender;
};

} // namespace quorvale::testing
