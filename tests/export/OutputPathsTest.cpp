/*
 * Checks the export folder that is built from an output root, the import folder, a file's relative
 * path and the target settings.
 */
#include "export/OutputPaths.h"

#include <gtest/gtest.h>

using namespace quorvale;

TEST(OutputPaths, FolderNamedAfterImportFolderAndTarget)
{
    AppSettings rms;
    AppSettings lufs;
    lufs.targetMode = TargetLevelMode::lufs;
    AppSettings loud;
    loud.targetRmsDbfs = -14.5f;
    AppSettings zero;
    zero.targetRmsDbfs = 0.0f;

    struct Case
    {
        const char* root;
        const char* importFolder;
        const char* relative;
        const AppSettings& settings;
        const char* expected;
    };
    // Rows cover the default RMS and LUFS targets, an empty root falling back to the import
    // folder, a trailing slash and a dotted suffix dropped from the folder name, and backslashes
    // read as separators. Leading slashes stay inside the export folder instead of escaping it.
    const Case cases[] = {
        {"/out", "/in/Vocals", "Lead.wav", rms, "/out/Vocals_leveled_-18.0RMS"},
        {"", "/in/Drums", "Kick.wav", lufs, "/in/Drums/Drums_leveled_-23.0LUFS"},
        {"/out", "/in/Drums/", "Kick.wav", loud, "/out/Drums_leveled_-14.5RMS"},
        {"/out", "/in/Stems.v2", "a.wav", zero, "/out/Stems_leveled_0.0RMS"},
        {"/out", "/in/Drums", "Toms/Floor/a.wav", rms, "/out/Drums_leveled_-18.0RMS/Toms/Floor"},
        {"/out", "/in/Drums", "Toms\\Floor\\a.wav", rms, "/out/Drums_leveled_-18.0RMS/Toms/Floor"},
        {"/out", "/in/Drums", "/a.wav", rms, "/out/Drums_leveled_-18.0RMS"},
        {"/out", "/in/Drums", "//etc/a.wav", rms, "/out/Drums_leveled_-18.0RMS/etc"},
        {"/out", "/in/鼓组", "军鼓/上.wav", rms, "/out/鼓组_leveled_-18.0RMS/军鼓"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            OutputPaths::resolveOutputDirectory(c.root, c.importFolder, c.relative, c.settings).string(),
            c.expected)
            << c.relative;
}
