#include "update/UpdatePrefs.h"

#include "support/TempDir.h"
#include "update/UpdateChecker.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace quorvale;
using namespace quorvale::update;
using quorvale::testing::TempDir;

TEST(UpdatePrefs, WrittenAsOneLineWithCrLfAndReadBack)
{
    TempDir dir;
    const auto file = dir / "nested/Quorvale/update-prefs.json";
    ASSERT_TRUE(writeSkippedVersion(file, "2.1.0"));
    EXPECT_EQ(quorvale::testing::readFile(file), "{\"skippedVersion\":\"2.1.0\"}\r\n");
    EXPECT_EQ(readSkippedVersion(file), "2.1.0");
}

TEST(UpdatePrefs, StoredVersionIsNormalisedOnReading)
{
    TempDir dir;
    const auto file = dir / "update-prefs.json";
    quorvale::testing::writeFile(file, "{ \"skippedVersion\" : \" v3.0 \" }");
    EXPECT_EQ(readSkippedVersion(file), "3.0");
}

TEST(UpdatePrefs, AnythingUnusableMeansNothingSkipped)
{
    TempDir dir;
    EXPECT_EQ(readSkippedVersion(dir / "missing.json"), "");
    EXPECT_EQ(readSkippedVersion(dir.path()), "");
    for (const char* content :
         {"", "not json", "[\"1.0\"]", "{\"other\":\"1.0\"}", "{\"skippedVersion\":{}}"})
    {
        quorvale::testing::writeFile(dir / "p.json", content);
        EXPECT_EQ(readSkippedVersion(dir / "p.json"), "") << content;
    }
}

TEST(UpdatePrefs, CheckerLoadsAtConstructionAndSkipVersionWritesTheFile)
{
    TempDir dir;
    const auto file = dir / "Quorvale/update-prefs.json";
    {
        UpdateChecker checker(UpdateConfig{}, file);
        EXPECT_EQ(checker.skippedVersion(), "");
        EXPECT_TRUE(checker.skipVersion(" v1.4.2"));
        EXPECT_EQ(checker.skippedVersion(), "1.4.2");
    }
    EXPECT_EQ(quorvale::testing::readFile(file), "{\"skippedVersion\":\"1.4.2\"}\r\n");
    UpdateChecker again(UpdateConfig{}, file);
    EXPECT_EQ(again.skippedVersion(), "1.4.2");
}

TEST(UpdatePrefs, DefaultFileLiesInTheUsersConfigFolder)
{
    TempDir dir;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(UpdateChecker::prefsFile(), dir.path() / "Quorvale" / "update-prefs.json");
    if (previous != nullptr)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}
