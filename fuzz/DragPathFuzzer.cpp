// Text dropped onto the window or handed to an import: a plain path, "~/…", or a file URL with
// percent escapes. Any text must give a path (or nothing for empty text), never a crash, and what
// comes back is absolute and free of "." and ".." steps unless it is a file the URL names.
#include "FuzzSupport.h"
#include "jobs/ImportRules.h"
#include "model/Text.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using quorvale::fuzzing::require;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto path = quorvale::fileFromDragPath(text);
    require(text.empty() == path.empty(), "only empty text gives no path");
    if (!path.empty())
        require(path.is_absolute(), "a dropped path is absolute");
    // Only a file a URL names comes back as the system spells it; any other path is tidied.
    if (!path.empty() && !quorvale::text::startsWithIgnoringCase(text, "file:"))
        require(path == path.lexically_normal() && (path == "/" || !path.filename().empty()),
                "a dropped path has no \".\" or \"..\" steps and no trailing separator");
    (void)quorvale::isAudioFile(path);
    (void)quorvale::extensionOf(path);
    return 0;
}
