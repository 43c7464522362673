/*
 * Keeps a read-only descriptor to the file from construction until destruction, and on each start
 * asks the kernel to begin writing all of its dirty pages without waiting.
 */
#include "export/EarlyWriteback.h"

#include <fcntl.h>
#include <unistd.h>

namespace quorvale::export_detail
{

EarlyWriteback::EarlyWriteback(const std::filesystem::path& file)
    : fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC))
{
}

EarlyWriteback::~EarlyWriteback()
{
    if (fd >= 0)
        ::close(fd);
}

void EarlyWriteback::start()
{
    if (fd >= 0)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

} // namespace quorvale::export_detail
