#pragma once

#include "model/DesktopServices.h"
#include "model/MessageLoop.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvale
{

// Remembers the folders the user chose so they can be used again on the next start. There is no
// sandbox here: a "bookmark" is the folder's path as Base64 text, and restoring it succeeds only for
// a folder that still exists. Message thread only.
class SecurityScopedFolderAccess
{
public:
    explicit SecurityScopedFolderAccess(DesktopServices& desktop);
    ~SecurityScopedFolderAccess();
    SecurityScopedFolderAccess(const SecurityScopedFolderAccess&) = delete;
    SecurityScopedFolderAccess& operator=(const SecurityScopedFolderAccess&) = delete;

    // Records a grant for an existing folder; when `bookmark` is given, stores its bookmark text there.
    bool grantAccess(const std::filesystem::path& folder, std::string* bookmark = nullptr);
    // Turns bookmark text back into its folder; false (and `folder` untouched) when the text is not
    // Base64 of an absolute path to an existing folder.
    bool restoreAccess(const std::string& bookmark, std::filesystem::path& folder);
    // Shows the folder picker; `done(ok, folder, bookmark)` is always called later on the message
    // thread, with (false, {}, "") when cancelled.
    void pickFolderAsync(const std::filesystem::path& startFolder,
                         std::function<void(bool, std::filesystem::path, std::string)> done);

    static std::string bookmarkFor(const std::filesystem::path& folder);

    const std::vector<std::filesystem::path>& grantedFolders() const { return grants; }

private:
    DesktopServices& desktop;
    std::vector<std::filesystem::path> grants;
    AliveFlag alive = makeAliveFlag(); // a picker answering after destruction finds it false
};

} // namespace quorvale
