#pragma once

#include <filesystem>

namespace quorvale::export_detail
{

// Starts writing a file's data to the disk while more is being rendered, so that the flush before the
// file is published finds little left to wait for. Best effort: when the file cannot be opened or the
// system refuses, nothing happens and the flush does all the work as before. Used by one thread.
class EarlyWriteback
{
public:
    explicit EarlyWriteback(const std::filesystem::path& file);
    ~EarlyWriteback();
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

    // Queues every written, not yet queued part of the file for writing to the disk; does not wait
    // for it.
    void start();

private:
    int fd = -1;
};

} // namespace quorvale::export_detail
