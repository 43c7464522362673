/*
 * Lower-cases a path's native string, using GLib's Unicode lowering when it is valid UTF-8 and
 * ASCII lowering otherwise.
 */
#include "export/PathCase.h"

#include "model/Text.h"

#include <glib.h>

namespace quorvale::export_detail
{

std::string caseFoldedPath(const std::filesystem::path& path)
{
    const std::string& text = path.native();
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text::toLowerAscii(text);
    // g_utf8_strdown returns a newly allocated string, which is copied out and then freed.
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(lowered);
    g_free(lowered);
    return out;
}

} // namespace quorvale::export_detail
