#include "audio/SndfileOpen.h"

#include "audio/WaveListCheck.h"

#include <fcntl.h>
#include <unistd.h>

namespace quorvale::audio
{

SNDFILE* openSndfileByContent(const std::filesystem::path& file, SF_INFO& info)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (waveListTrapsLibsndfile(fd))
    {
        ::close(fd);
        return nullptr;
    }
    // The descriptor goes with the handle: libsndfile closes it in sf_close, and when it refuses the
    // file.
    return sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
}

} // namespace quorvale::audio
