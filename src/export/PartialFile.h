#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvale::export_detail
{

// A file that appears under its final name only when complete: it is written as a hidden temporary file
// in the same folder and renamed into place by commit(). Until then the destructor removes it, so a
// failed or cancelled render leaves nothing behind. While it exists the temporary file is held under an
// exclusive lock, which tells a later export's clean-up that it is still being written; a process that
// dies loses its lock, so what it left behind can be recognised and removed. Used by one thread.
class PartialFile
{
public:
    explicit PartialFile(std::filesystem::path finalFile);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Creates and locks the temporary file (".<name>.part-XXXXXX", permissions as any new file). Empty on
    // success, else the reason.
    std::string create();
    const std::filesystem::path& temporaryPath() const { return temporary; }

    // Flushes the written data to the disk, so that a rename never publishes a file whose data is lost
    // if the machine stops. Empty on success, else the reason.
    std::string flush();
    // Renames the file onto the final name, replacing a file there. Empty on success, else the reason
    // (the temporary file is then removed).
    std::string commit();
    // Removes the temporary file now.
    void discard();

    // Whether `fileName` is a name create() gives an output of ours (".Kick.wav.part-a1B2c3"). Any thread.
    static bool isTemporaryName(std::string_view fileName);
    // Removes `file`, a temporary file of ours, unless a live PartialFile (of this or any other process)
    // holds it. Answers whether it was removed. Any thread.
    static bool removeIfAbandoned(const std::filesystem::path& file);

private:
    std::filesystem::path target;
    std::filesystem::path temporary;
    int descriptor = -1; // holds the lock from create() until commit() or discard()
};

} // namespace quorvale::export_detail
