/*
 * Decodes MP4-family files, raw AAC and, when allowed, MP3 through FFmpeg into float samples that
 * can be read at any frame position. A Decoder wraps one demuxer and codec pair and hands out one
 * decoded frame per call to next(). FfmpegReader::open takes the length from an MP4 container's
 * stated duration, or decodes the whole stream once to count its frames and then reopens. read()
 * serves each request from a sliding per-channel buffer, seeking or reopening when the request
 * lies behind it or far ahead, then decoding forward until the range is covered. After a decoding
 * failure `failed` is set, and the next read reopens the file from the start.
 */
#include "audio/FfmpegReader.h"

#include "audio/FfmpegSetup.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace quorvale::audio
{
namespace
{
// The name FFmpeg gives its MP4 demuxer. Only this one sets `timed`, so only MP4 files use the
// stated duration and time-stamp seeking.
constexpr std::string_view kMp4Demuxer = "mov,mp4,m4a,3gp,3g2,mj2";
// Decoding restarts this many frames before a seek target, so the codec's overlap state is settled
// again when the wanted frames come out.
constexpr std::int64_t kSeekPreroll = 4096;
// A forward jump longer than this seeks instead of decoding through.
constexpr std::int64_t kDecodeThroughLimit = 1 << 18;
// A container's stated duration may exceed what its last packet decodes to by a little; the rest
// reads as silence. More than this is a truncated file.
constexpr std::int64_t kShortEndTolerance = 2048;
// Consecutive packets the decoder may reject before the stream counts as corrupt.
constexpr int kMaxConsecutiveDecodeErrors = 64;

// What next() produced: a frame now in decoder.frame, the end of the stream, or more than
// kMaxConsecutiveDecodeErrors rejections in a row.
enum class Step
{
    frame,
    end,
    failed,
};

// One open demuxer + decoder pair; reopened to rewind streams that cannot seek exactly.
class Decoder
{
public:
    ~Decoder() { close(); }

    // Closes first, so calling it again rewinds to the start. Fails for any demuxer other than MP4
    // or AAC, and for MP3 unless `acceptMp3`. After a failure the partly opened state stays until
    // the next close().
    bool open(const std::filesystem::path& file, bool acceptMp3)
    {
        close();
        if (avformat_open_input(&fc, file.c_str(), nullptr, nullptr) < 0)
        {
            fc = nullptr;
            return false;
        }
        const std::string_view demuxer = fc->iformat->name;
        timed = demuxer == kMp4Demuxer;
        if (!timed && demuxer != "aac" && !(acceptMp3 && demuxer == "mp3"))
            return false;
        if (avformat_find_stream_info(fc, nullptr) < 0)
            return false;
        const AVCodec* codec = nullptr;
        streamIndex = av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0 || codec == nullptr)
            return false;
        stream = fc->streams[streamIndex];
        // Discarding the other streams, attached pictures for example, stops the demuxer from
        // handing out their packets. next() still skips any that arrive by checking the stream
        // index.
        for (unsigned i = 0; i < fc->nb_streams; ++i)
            if (static_cast<int>(i) != streamIndex)
                fc->streams[i]->discard = AVDISCARD_ALL;
        cc = avcodec_alloc_context3(codec);
        if (cc == nullptr || avcodec_parameters_to_context(cc, stream->codecpar) < 0)
            return false;
        // The packet time base lets the decoder fill best_effort_timestamp, which decodeMore
        // relies on after a seek.
        cc->pkt_timebase = stream->time_base;
        cc->thread_count = 1;
        if (avcodec_open2(cc, codec, nullptr) < 0)
            return false;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        return packet != nullptr && frame != nullptr;
    }

    // Resets `flushing` and `readError` too, so a reopened stream starts clean.
    void close()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&cc);
        if (fc != nullptr)
            avformat_close_input(&fc);
        fc = nullptr;
        stream = nullptr;
        flushing = false;
        readError = false;
    }

    // The next decoded frame into `frame`.
    Step next()
    {
        // Pulls a frame first and feeds a packet only on EAGAIN. Once input runs out, it drains
        // the codec and reports the end.
        int rejected = 0;
        for (;;)
        {
            const int r = avcodec_receive_frame(cc, frame);
            if (r == 0)
                return Step::frame;
            if (r == AVERROR_EOF)
                return Step::end;
            // Any other decoder error counts as a rejection and the loop asks again.
            if (r != AVERROR(EAGAIN))
            {
                if (++rejected > kMaxConsecutiveDecodeErrors)
                    return Step::failed;
                continue;
            }
            if (flushing)
                return Step::end;
            const int got = av_read_frame(fc, packet);
            if (got < 0)
            {
                // Set only when reading stopped for a reason other than end of file. The reader
                // uses it to refuse a stream that ends short.
                readError = got != AVERROR_EOF;
                flushing = true;
                // A null packet starts draining: the codec's buffered frames come out, then
                // AVERROR_EOF.
                avcodec_send_packet(cc, nullptr);
                continue;
            }
            if (packet->stream_index != streamIndex)
            {
                av_packet_unref(packet);
                continue;
            }
            const int sent = avcodec_send_packet(cc, packet);
            av_packet_unref(packet);
            // A rejected packet is dropped and counted. An accepted one resets the count, so only
            // a run of more than 64 rejections fails.
            if (sent < 0 && sent != AVERROR(EAGAIN))
            {
                if (++rejected > kMaxConsecutiveDecodeErrors)
                    return Step::failed;
            }
            else
            {
                rejected = 0;
            }
        }
    }

    // Positions the demuxer at or before `ts` (stream time base) and drops the codec's state.
    bool seek(std::int64_t ts)
    {
        // AVSEEK_FLAG_BACKWARD lands at or before `ts`. Flushing the codec drops state left from
        // before the jump, and clearing `flushing` lets a stream that had ended read again.
        if (av_seek_frame(fc, streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        avcodec_flush_buffers(cc);
        flushing = false;
        return true;
    }

    AVFormatContext* fc = nullptr;
    AVCodecContext* cc = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool timed = false;
    bool flushing = false;
    bool readError = false;
};

// Appends the frame's samples, converted to float without clipping, to one vector per channel.
bool appendSamples(const AVFrame* frame, std::vector<std::vector<float>>& out)
{
    // Fails when a frame's channel count differs from the buffer's, or when its sample format has
    // no case below.
    const int channels = frame->ch_layout.nb_channels;
    if (channels != static_cast<int>(out.size()))
        return false;
    const auto n = static_cast<std::size_t>(frame->nb_samples);
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    for (int c = 0; c < channels; ++c)
    {
        auto& dest = out[static_cast<std::size_t>(c)];
        const std::size_t base = dest.size();
        dest.resize(base + n);
        float* d = dest.data() + base;
        // Planar audio gives each channel its own plane. Packed audio interleaves all channels in
        // plane 0, so stereo frame 3, channel 1 is element 3*2+1 = 7.
        const auto plane = static_cast<std::size_t>(planar ? c : 0);
        const std::size_t stride = planar ? 1 : static_cast<std::size_t>(channels);
        const std::size_t offset = planar ? 0 : static_cast<std::size_t>(c);
        const std::uint8_t* raw = frame->extended_data[plane];
        auto convert = [&](auto sampleType, auto toFloat)
        {
            using T = decltype(sampleType);
            for (std::size_t i = 0; i < n; ++i)
            {
                T v;
                // memcpy reads each sample without alignment or aliasing assumptions.
                std::memcpy(&v, raw + (i * stride + offset) * sizeof(T), sizeof(T));
                d[i] = toFloat(v);
            }
        };
        switch (format)
        {
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            convert(float{}, [](float v) { return v; });
            break;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            convert(double{}, [](double v) { return static_cast<float>(v); });
            break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
            convert(std::int16_t{}, [](std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
            break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            convert(std::int32_t{},
                    [](std::int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483648.0); });
            break;
        // Unsigned 8-bit samples centre on 128: 0 gives -1.0, 128 gives 0.0, and 255 gives
        // 0.9921875.
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            convert(std::uint8_t{},
                    [](std::uint8_t v) { return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f); });
            break;
        default:
            return false;
        }
    }
    return true;
}

class FfmpegReader final : public AudioFileReader
{
public:
    FfmpegReader(std::filesystem::path path, bool acceptMp3) : file(std::move(path)), mp3(acceptMp3) {}

    bool open()
    {
        if (!decoder.open(file, mp3))
            return false;
        const AVCodecParameters* par = decoder.stream->codecpar;
        const int channels = decoder.cc->ch_layout.nb_channels;
        // Falls back to the stream parameters when the opened codec reports no rate.
        const int rate = decoder.cc->sample_rate > 0 ? decoder.cc->sample_rate : par->sample_rate;
        if (channels < 1 || rate < 1)
            return false;
        fileInfo.channels = channels;
        fileInfo.sampleRate = rate;
        const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
        // A lossy codec, or one without a descriptor, reports floating point and 0 bits per
        // sample.
        const bool lossy = desc == nullptr || (desc->props & AV_CODEC_PROP_LOSSY) != 0;
        const auto sampleFormat = decoder.cc->sample_fmt;
        fileInfo.floatingPoint = lossy || av_get_packed_sample_fmt(sampleFormat) == AV_SAMPLE_FMT_FLT ||
                                 av_get_packed_sample_fmt(sampleFormat) == AV_SAMPLE_FMT_DBL;
        fileInfo.bitsPerSample =
            lossy ? 0
                  : (par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample
                                                  : av_get_bytes_per_sample(sampleFormat) * 8);
        const std::string_view demuxer = decoder.fc->iformat->name;
        fileInfo.formatName = demuxer == "mp3" ? "MP3" : (demuxer == "aac" ? "AAC" : "M4A");
        samples.assign(static_cast<std::size_t>(channels), {});
        // The stream's start time, in its time base. It is subtracted from frame time stamps after
        // a seek so that the first frame is frame 0.
        origin = decoder.stream->start_time != AV_NOPTS_VALUE ? decoder.stream->start_time : 0;

        if (decoder.timed && decoder.stream->duration != AV_NOPTS_VALUE && decoder.stream->duration > 0)
        {
            // The container states the playable duration (after the edit list removed the encoder's
            // priming); decoding runs on to the end of the last codec frame, which is padding.
            fileInfo.lengthFrames =
                av_rescale_q(decoder.stream->duration, decoder.stream->time_base, AVRational{1, rate});
            return true;
        }
        // No stated length: decode the stream once to count its frames, then start again.
        std::int64_t total = 0;
        // Counting pass. A change of channel count, a decoding failure or a read error each refuse
        // the file.
        for (;;)
        {
            const Step step = decoder.next();
            if (step == Step::failed)
                return false;
            if (step == Step::end)
                break;
            if (decoder.frame->ch_layout.nb_channels != channels)
                return false;
            total += decoder.frame->nb_samples;
        }
        if (decoder.readError)
            return false;
        fileInfo.lengthFrames = total;
        // The counting pass left the decoder at the end, so the file is reopened.
        return restart();
    }

    // Zero-fills `dest` first, so frames past the end, or not decoded within tolerance, read as
    // silence. A negative start fails; zero frames succeed.
    bool read(float* const* dest, std::int64_t startFrame, int frames) override
    {
        if (frames <= 0)
            return frames == 0;
        const auto count = static_cast<std::size_t>(frames);
        for (int c = 0; c < fileInfo.channels; ++c)
            std::fill_n(dest[c], count, 0.0f);
        if (startFrame < 0)
            return false;
        // For example, with length 1000, start 900 and 256 frames, `end` is 1000: 100 frames are
        // copied and 156 stay zero.
        const std::int64_t end = std::min<std::int64_t>(startFrame + frames, fileInfo.lengthFrames);
        if (startFrame >= end)
            return true;
        // After a decoding failure the decoder's position is unknown, so it is reopened from the
        // start.
        if (failed && !restart())
            return false;
        // A request behind the buffer, or more than kDecodeThroughLimit past its end, repositions.
        // A nearer forward request decodes through.
        if (startFrame < bufferStart || (startFrame > bufferEnd() + kDecodeThroughLimit))
        {
            if (!seekTo(startFrame))
                return false;
        }
        while (bufferEnd() < end)
        {
            if (atEnd)
            {
                // The last frames the container promised did not decode: tolerate a sliver of
                // rounding between stated duration and codec frames, not a truncated file.
                if (decoder.readError || end - bufferEnd() > kShortEndTolerance)
                    return false;
                break;
            }
            // Dropping frames before the request on every pass keeps the buffer from growing with
            // frames already passed.
            dropBefore(startFrame);
            if (!decodeMore())
            {
                // Makes the next read restart before decoding.
                failed = true;
                return false;
            }
        }
        // `from` is relative to bufferStart; adding `head` gives the index in each vector.
        const std::int64_t from = startFrame - bufferStart;
        const std::int64_t have = std::min(end, bufferEnd()) - startFrame;
        for (int c = 0; c < fileInfo.channels; ++c)
        {
            const auto& src = samples[static_cast<std::size_t>(c)];
            if (have > 0)
                std::copy_n(src.begin() + head + from, have, dest[c]);
        }
        return true;
    }

private:
    // Needs at least one channel, which open() ensures.
    std::int64_t bufferEnd() const
    {
        return bufferStart + static_cast<std::int64_t>(samples[0].size()) - static_cast<std::int64_t>(head);
    }

    void clearBuffer(std::int64_t start)
    {
        for (auto& ch : samples)
            ch.clear();
        head = 0;
        bufferStart = start;
    }

    // Forgets decoded frames before `frame` (they were delivered), compacting now and then.
    void dropBefore(std::int64_t frame)
    {
        // For example, with bufferStart 1000, bufferEnd 5000 and frame 3000, `drop` is 2000: head
        // grows by 2000 and bufferStart becomes 3000.
        const std::int64_t drop = std::min(frame, bufferEnd()) - bufferStart;
        if (drop <= 0)
            return;
        head += static_cast<std::size_t>(drop);
        bufferStart += drop;
        // Erasing only once more than 65536 frames, and over half of each vector, are dead keeps
        // the cost of compaction spread out.
        if (head > (1u << 16) && head * 2 > samples[0].size())
        {
            for (auto& ch : samples)
                ch.erase(ch.begin(), ch.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
    }

    // Decodes one more codec frame into the buffer. False on a decoding failure.
    bool decodeMore()
    {
        // The end of the stream sets `atEnd` and still returns true; callers test `atEnd`.
        const Step step = decoder.next();
        if (step == Step::end)
        {
            atEnd = true;
            return true;
        }
        if (step == Step::failed)
            return false;
        if (positionUnknown)
        {
            // After a seek the frame's own time stamp tells where it lies.
            const std::int64_t pts = decoder.frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE)
                return false;
            // For example, pts 96000 in a 1/48000 time base with origin 0 at 48000 Hz gives
            // bufferStart 96000.
            clearBuffer(av_rescale_q(pts - origin, decoder.stream->time_base,
                                     AVRational{1, static_cast<int>(fileInfo.sampleRate)}));
            positionUnknown = false;
        }
        return appendSamples(decoder.frame, samples);
    }

    bool restart()
    {
        // Stays true if reopening fails, so the next read tries again.
        failed = true;
        if (!decoder.open(file, mp3))
            return false;
        clearBuffer(0);
        atEnd = false;
        positionUnknown = false;
        failed = false;
        return true;
    }

    bool seekTo(std::int64_t target)
    {
        // Near the start a reopened stream decodes exactly as the first pass did (the encoder's
        // priming is skipped the same way); elsewhere a time-stamped container seeks.
        if (decoder.timed && target > 2 * kSeekPreroll)
        {
            const std::int64_t from = std::max<std::int64_t>(0, target - kSeekPreroll);
            const std::int64_t ts = av_rescale_q(from, AVRational{1, static_cast<int>(fileInfo.sampleRate)},
                                                 decoder.stream->time_base) +
                                    origin;
            if (decoder.seek(ts))
            {
                clearBuffer(0);
                atEnd = false;
                positionUnknown = true;
                // Accepted only if the first frame had a time stamp and starts at or before the
                // target. Otherwise it falls through to a reopen.
                if (decodeMore() && !positionUnknown && bufferStart <= target)
                    return true;
            }
        }
        // Streams without exact time stamps are decoded again from the start.
        if (!restart())
            return false;
        // Decodes forward until the buffer reaches past the target or the stream ends.
        while (bufferEnd() <= target && !atEnd)
        {
            dropBefore(target);
            if (!decodeMore())
            {
                failed = true;
                return false;
            }
        }
        return true;
    }

    std::filesystem::path file;
    bool mp3 = false;
    Decoder decoder;
    std::vector<std::vector<float>> samples; // decoded frames [bufferStart, bufferEnd()) from `head`
    // Index, in each channel vector, of the frame at bufferStart.
    std::size_t head = 0;
    std::int64_t bufferStart = 0;
    std::int64_t origin = 0;
    bool atEnd = false;
    // Set after a seek until the next decoded frame's time stamp places the buffer.
    bool positionUnknown = false;
    bool failed = false;
};
} // namespace

// MP3 is not listed, though openFfmpegReader accepts it when `acceptMp3` is set.
std::vector<std::string> ffmpegExtensions()
{
    return {".m4a", ".aac", ".mp4"};
}

// Null when the file cannot be opened, is not a handled container, or its length cannot be
// established.
std::unique_ptr<AudioFileReader> openFfmpegReader(const std::filesystem::path& file, bool acceptMp3)
{
    prepareFfmpeg();
    auto reader = std::make_unique<FfmpegReader>(file, acceptMp3);
    if (!reader->open())
        return nullptr;
    return reader;
}

} // namespace quorvale::audio
