#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quorvale::fuzzing
{
namespace
{
struct Scratch
{
    std::filesystem::path folder;

    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvale-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            broken("cannot create a scratch folder");
        folder = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};
} // namespace

const std::filesystem::path& scratchFolder()
{
    static const Scratch scratch;
    return scratch.folder;
}

void writeBytes(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out)
        broken("cannot write the input file");
}

void broken(std::string_view what)
{
    std::fprintf(stderr, "fuzz: broken promise: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

} // namespace quorvale::fuzzing
