#include "export/PartialFile.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// How a temporary file says "still being written": an exclusive flock() on a descriptor the PartialFile
// keeps open. Of the three Linux locks, only flock() and open-file-description fcntl locks belong to an
// open file rather than to a process: both are released when the last descriptor of that open file is
// closed, which includes the death of the process, however it dies. Classic fcntl record locks belong to
// the process instead, so they fail twice here: closing any other descriptor of the file (libsndfile's,
// the early write-back's) silently drops them, and a clean-up in the same process sees its own process's
// locks as no conflict, so one export would delete a temporary another controller in the process is
// writing. Between flock() and the description locks, flock() lets the clean-up take an exclusive lock
// through a read-only descriptor (description write locks need a writable one), so the clean-up never
// opens someone else's file for writing.

namespace quorvale::export_detail
{
namespace
{

constexpr std::string_view kPartMarker = ".part-";
constexpr std::size_t kSuffixLength = 6;
// Names longer than this get the fixed prefix below, so the temporary name stays within the file
// system's 255-byte limit.
constexpr std::size_t kLongestKeptName = 200;
constexpr std::string_view kLongNamePrefix = "leveled";

std::string randomSuffix()
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string suffix(kSuffixLength, 'x');
    for (auto& c : suffix)
        c = kAlphabet[pick(generator)];
    return suffix;
}

bool isAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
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

int lock(int fd, int operation)
{
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Whether `path` still names the file open on `fd` (a clean-up may have removed the name meanwhile).
bool namesDescriptor(const std::filesystem::path& path, int fd)
{
    struct stat byName
    {
    };
    struct stat byDescriptor
    {
    };
    return ::lstat(path.c_str(), &byName) == 0 && ::fstat(fd, &byDescriptor) == 0 &&
           byName.st_dev == byDescriptor.st_dev && byName.st_ino == byDescriptor.st_ino;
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
    const std::string name = target.filename().string();
    const std::string prefix = "." + (name.size() <= kLongestKeptName ? name : std::string(kLongNamePrefix)) +
                               std::string(kPartMarker);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = folder / (prefix + randomSuffix());
        // O_EXCL: never share a name with another worker; mode 0666 lets the umask decide, as for any
        // file the user creates.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            if (errno != EEXIST)
                return std::strerror(errno);
            continue;
        }
        // A file system without locks still takes the file: its clean-up cannot lock either, so it
        // removes nothing there.
        lock(fd, LOCK_EX);
        // Between the open and the lock another export's clean-up may have found the file unlocked and
        // removed it; then start again under a new name.
        if (!namesDescriptor(candidate, fd))
        {
            ::close(fd);
            continue;
        }
        descriptor = fd;
        temporary = std::move(candidate);
        return {};
    }
    return std::strerror(EEXIST);
}

std::string PartialFile::flush()
{
    // Through the held descriptor: it reaches the data even when the name has gone with its folder.
    const int error =
        descriptor >= 0 ? (::fsync(descriptor) == 0 ? 0 : errno) : syncPath(temporary, O_RDONLY);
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
    // The lock goes only now that the file no longer carries a temporary name.
    ::close(descriptor);
    descriptor = -1;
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
    if (descriptor >= 0)
    {
        ::close(descriptor);
        descriptor = -1;
    }
}

bool PartialFile::isTemporaryName(std::string_view fileName)
{
    const std::size_t fixed = 1 + kPartMarker.size() + kSuffixLength;
    if (fileName.size() <= fixed || fileName.front() != '.')
        return false;
    const auto suffix = fileName.substr(fileName.size() - kSuffixLength);
    for (const char c : suffix)
        if (!isAsciiAlnum(c))
            return false;
    if (fileName.substr(fileName.size() - kSuffixLength - kPartMarker.size(), kPartMarker.size()) !=
        kPartMarker)
        return false;
    const auto name = fileName.substr(1, fileName.size() - fixed);
    if (name == kLongNamePrefix)
        return true;
    if (name.size() > kLongestKeptName)
        return false;
    // Only what an export writes: a render always gives its output one of these extensions.
    static constexpr std::array<std::string_view, 3> kExtensions{".wav", ".flac", ".aiff"};
    for (const auto ext : kExtensions)
        if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext)
            return true;
    return false;
}

bool PartialFile::removeIfAbandoned(const std::filesystem::path& file)
{
    // Never through a symbolic link, and never blocking on something that is not a plain file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    bool removed = false;
    // Held by a live writer (or no locks on this file system): leave it. Holding the lock while checking
    // the name and removing it keeps a second clean-up and any writer out until the name is gone.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lock(fd, LOCK_EX | LOCK_NB) == 0 &&
        namesDescriptor(file, fd))
        removed = ::unlink(file.c_str()) == 0;
    ::close(fd);
    return removed;
}

} // namespace quorvale::export_detail
