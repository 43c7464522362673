#include "export/PartialFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace quorvale::export_detail
{
namespace
{

std::string randomSuffix()
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string suffix(6, 'x');
    for (auto& c : suffix)
        c = kAlphabet[pick(generator)];
    return suffix;
}

// fsync on a descriptor opened for the path; a failure here means the data may not be on the disk.
int syncPath(const std::filesystem::path& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

} // namespace

PartialFile::PartialFile(std::filesystem::path finalFile) : target(std::move(finalFile)) {}

PartialFile::~PartialFile()
{
    discard();
}

std::string PartialFile::create()
{
    const auto folder = target.parent_path();
    // Keep the temporary name within the file system's 255-byte limit even for very long names.
    const std::string name = target.filename().string();
    const std::string prefix = name.size() <= 200 ? "." + name + ".part-" : std::string(".leveled.part-");
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = folder / (prefix + randomSuffix());
        // O_EXCL: never share a name with another worker; mode 0666 lets the umask decide, as for any
        // file the user creates.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ::close(fd);
            temporary = std::move(candidate);
            return {};
        }
        if (errno != EEXIST)
            return std::strerror(errno);
    }
    return std::strerror(EEXIST);
}

std::string PartialFile::flush()
{
    const int error = syncPath(temporary, O_RDONLY);
    return error == 0 ? std::string() : std::strerror(error);
}

std::string PartialFile::commit()
{
    if (::rename(temporary.c_str(), target.c_str()) != 0)
    {
        const int error = errno;
        discard();
        return std::strerror(error);
    }
    temporary.clear();
    // The rename itself reaches the disk with the folder; failing that is not worth failing the export.
    syncPath(target.parent_path(), O_RDONLY | O_DIRECTORY);
    return {};
}

void PartialFile::discard()
{
    if (!temporary.empty())
    {
        ::unlink(temporary.c_str());
        temporary.clear();
    }
}

} // namespace quorvale::export_detail
