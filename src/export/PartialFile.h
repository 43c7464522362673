#pragma once

#include <filesystem>
#include <string>

namespace quorvale::export_detail
{

// A file that appears under its final name only when complete: it is written as a hidden temporary file
// in the same folder and renamed into place by commit(). Until then the destructor removes it, so a
// failed or cancelled render leaves nothing behind. Used by one thread.
class PartialFile
{
public:
    explicit PartialFile(std::filesystem::path finalFile);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Creates the temporary file (".<name>.part-XXXXXX", permissions as any new file). Empty on success,
    // else the reason.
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

private:
    std::filesystem::path target;
    std::filesystem::path temporary;
};

} // namespace quorvale::export_detail
