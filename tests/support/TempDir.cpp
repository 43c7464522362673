/*
 * Creates a uniquely named folder under the system temporary folder and removes it with everything
 * in it on destruction, alongside whole-file binary read and write helpers.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvale::testing
{

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvale-test-XXXXXX").string();
    // mkdtemp rewrites the six X in place, so pattern holds the created path on success; on
    // failure it throws before root is set.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

TempDir::~TempDir()
{
    // Every error goes into ec, so the destructor never throws, even when removal fails.
    std::error_code ec;
    // Tests make folders read-only to provoke failures; give access back so everything goes.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root, ec);
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    // Parent folders are made first, so a file can be written at any depth below a fresh TempDir.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

} // namespace quorvale::testing
