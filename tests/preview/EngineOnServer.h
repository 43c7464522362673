#pragma once

#include "SoundServer.h"
#include "model/MessageLoop.h"
#include "preview/AudioPreviewEngine.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>
#include <sndfile.h>

namespace quorvale::testing
{

// Device tests: each gets a null sink of its own on the test sound server, so what it records is
// only what it played.
class OnSoundServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (auto missing = soundServerMissing())
            GTEST_SKIP() << *missing;
        sink = std::make_unique<PrivateSink>();
        ASSERT_TRUE(sink->loaded()) << "could not load a null sink on the test sound server";
    }

    AudioPreviewEngine::Options deviceOptions() const
    {
        AudioPreviewEngine::Options options;
        options.deviceName = sink->name();
        options.allowAlsaFallback = false;
        return options;
    }

    std::filesystem::path write(const std::string& name, const Channels& samples, double rate)
    {
        const auto file = dir / name;
        writeAudio(file, samples, rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        return file;
    }

    TempDir dir;
    std::unique_ptr<PrivateSink> sink;
};

} // namespace quorvale::testing
