// Unfinished outputs: how they are named, and which of them an export's clean-up may remove.
#include "export/LeftoverTemporaries.h"

#include "ExportFixtures.h"
#include "export/PartialFile.h"
#include "support/TempDir.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quorvale;
using namespace quorvale::testing;
using quorvale::export_detail::PartialFile;
namespace fs = std::filesystem;

namespace
{

// A PartialFile created and held by a forked child until the child is killed: another process at work.
class ChildHoldingATemporary
{
public:
    explicit ChildHoldingATemporary(const fs::path& finalFile)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            ::close(ready[0]);
            ::close(release[1]);
            PartialFile partial(finalFile);
            const std::string path = partial.create().empty() ? partial.temporaryPath().string() : "";
            if (::write(ready[1], path.data(), path.size()) < 0)
                ::_exit(1);
            ::close(ready[1]);
            char byte;
            while (::read(release[0], &byte, 1) < 0 && errno == EINTR)
            {
            }
            ::_exit(0); // never reached before the kill; the file stays as a crash would leave it
        }
        ::close(ready[1]);
        ::close(release[0]);
        std::string path;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(ready[0], buffer, sizeof buffer)) > 0)
            path.append(buffer, static_cast<std::size_t>(n));
        ::close(ready[0]);
        temporary = path;
    }
    ~ChildHoldingATemporary() { kill(); }

    void kill()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(release[1]);
        pid = -1;
    }

    fs::path temporary;

private:
    pid_t pid = -1;
    int release[2]{-1, -1};
};

bool fillExisting(const fs::path& file, const std::string& text)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok =
        text.empty() || ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(LeftoverTemporaries, OnlyTheNamesARenderGivesItsTemporaryFilesCount)
{
    const struct
    {
        const char* name;
        bool ours;
    } cases[] = {
        {".Kick.wav.part-a1B2c3", true},
        {".Kick_leveled.flac.part-zzzzzz", true},
        {".Take 3 (final).aiff.part-000000", true},
        {".leveled.part-Ab12Cd", true},        // the name of an output whose own name is too long
        {"Kick.wav.part-a1B2c3", false},       // not hidden
        {".Kick.wav.part-a1B2c", false},       // five random characters
        {".Kick.wav.part-a1B2c3d", false},     // seven
        {".Kick.wav.part-a1B2c!", false},      // not a letter or digit
        {".Kick.wav.part-a1B2c3.wav", false},  // something after the random part
        {".Kick.txt.part-a1B2c3", false},      // not a file an export writes
        {".Kick.WAV.part-a1B2c3", false},      // exports write lower-case extensions
        {".wav.part-a1B2c3", false},           // no name before the extension
        {"..part-a1B2c3", false},              // no name at all
        {".Kick.wav.tmp-a1B2c3", false},       // another program's temporary
        {".Kick.wav.tmp-XXXXXX.part-", false}, // no random part
        {".part-a1B2c3", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PartialFile::isTemporaryName(c.name), c.ours) << c.name;
    EXPECT_FALSE(PartialFile::isTemporaryName("." + std::string(201, 'k') + ".wav.part-a1B2c3"))
        << "a name this long is written under the short prefix instead";
}

TEST(LeftoverTemporaries, TheNamesCreateGivesAreRecognised)
{
    TempDir dir;
    const std::vector<std::string> names{"Kick.wav", "Kick_leveled.flac", "Snare.aiff",
                                         std::string(240, 'n') + ".wav"};
    for (const auto& name : names)
    {
        PartialFile partial(dir / name);
        ASSERT_EQ(partial.create(), "");
        EXPECT_TRUE(PartialFile::isTemporaryName(partial.temporaryPath().filename().string()))
            << partial.temporaryPath();
        EXPECT_LE(partial.temporaryPath().filename().string().size(), 255u);
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << "discarded on destruction";
}

TEST(LeftoverTemporaries, OnlyAbandonedTemporariesAreRemoved)
{
    TempDir dir;
    const auto folder = dir / "out";
    fs::create_directories(folder);

    // What a killed render leaves: a temporary file nobody holds.
    writeFile(folder / ".Dead.wav.part-x1Y2z3", "half a file");
    // A render of this process still at work (another controller, or a worker of this export).
    PartialFile working(folder / "Working.wav");
    ASSERT_EQ(working.create(), "");
    writeFile(working.temporaryPath(), "being written");
    // A render of another running instance.
    ChildHoldingATemporary other(folder / "Other.wav");
    ASSERT_FALSE(other.temporary.empty()) << "the child could not create its file";
    // Things that only look similar, or are not plain files.
    writeFile(folder / "Kick.wav", "a finished output");
    writeFile(folder / ".Notes.txt.part-x1Y2z3", "the user's own file");
    writeFile(folder / ".Kick.wav.part-x1Y2", "too short to be ours");
    fs::create_directories(folder / ".Folder.wav.part-x1Y2z3");
    writeFile(dir / "target.wav", "a file elsewhere");
    fs::create_symlink(dir / "target.wav", folder / ".Link.wav.part-x1Y2z3");
    writeFile(folder / "Sub/.Deeper.wav.part-x1Y2z3", "only the folder itself is cleaned");

    EXPECT_EQ(removeLeftoverTemporaries(folder), 1u);
    const std::vector<std::string> kept{".Folder.wav.part-x1Y2z3",
                                        ".Kick.wav.part-x1Y2",
                                        ".Link.wav.part-x1Y2z3",
                                        ".Notes.txt.part-x1Y2z3",
                                        other.temporary.filename().string(),
                                        working.temporaryPath().filename().string(),
                                        "Kick.wav",
                                        "Sub"};
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);
    EXPECT_EQ(readFile(dir / "target.wav"), "a file elsewhere");
    EXPECT_TRUE(fs::exists(folder / "Sub/.Deeper.wav.part-x1Y2z3"));

    // The work of the living render is published whole.
    ASSERT_EQ(working.commit(), "");
    EXPECT_EQ(readFile(folder / "Working.wav"), "being written");

    // Once the other instance dies, what it left is a leftover like any other.
    other.kill();
    EXPECT_EQ(removeLeftoverTemporaries(folder), 1u);
    EXPECT_FALSE(fs::exists(other.temporary));
    EXPECT_EQ(removeLeftoverTemporaries(dir / "no such folder"), 0u);
}

TEST(LeftoverTemporaries, CleanUpsRacingWithRendersNeverTakeTheirFiles)
{
    // Renders create, fill and publish files while clean-ups sweep the same folder over and over: the
    // moment between creating a temporary file and locking it must not let a sweep take it.
    TempDir dir;
    const auto folder = dir.path();
    std::atomic<bool> stop{false};
    std::atomic<int> swept{0};
    std::vector<std::thread> sweepers;
    for (int s = 0; s < 2; ++s)
        sweepers.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    swept += static_cast<int>(removeLeftoverTemporaries(folder));
                }
            });
    int failures = 0;
    // Every five-hundredth file is filled and published; the others stay empty (removing a file with data
    // is slow on some disks) and are given up.
    for (int i = 0; i < 10000; ++i)
    {
        const auto name = "F" + std::to_string(i % 7) + ".wav";
        PartialFile partial(folder / name);
        if (!partial.create().empty())
        {
            ++failures;
            continue;
        }
        const bool publish = i % 500 == 0;
        const std::string text = publish ? std::to_string(i) : std::string();
        // Opened without creating: a file a sweep had taken would not be there to open.
        if (!fillExisting(partial.temporaryPath(), text))
            ++failures;
        else if (publish && (!partial.commit().empty() || readFile(folder / name) != text))
            ++failures;
    }
    stop = true;
    for (auto& t : sweepers)
        t.join();
    EXPECT_EQ(failures, 0) << swept.load() << " files were swept";
    EXPECT_EQ(namesIn(folder).size(), 7u) << "only the published files are left";
}
