/*
 * Tests the conversion of markdown release notes into plain display lines, and the limit of 600
 * code points on notes.
 */
#include "update/ReleaseNotes.h"

#include "model/Text.h"

#include <gtest/gtest.h>

using namespace quorvale;
using namespace quorvale::update;

TEST(ReleaseNotes, MarkdownBecomesPlainLines)
{
    // CRLF endings, heading, quote, bold and code marks are removed, dash and star items become
    // bullets, and blank lines disappear. A line of # directly followed by text is dropped
    // entirely.
    const std::string notes = "## What's new\r\n\r\n- Faster **analysis** of `FLAC`\n"
                              "> quoted line\n* star item\n#NoSpaceHeading\n   \n**bold** word\n";
    EXPECT_EQ(stripMarkdownForDisplay(notes),
              "What's new\n\u2022 Faster analysis of FLAC\nquoted line\n\u2022 star item\nbold word");
}

TEST(ReleaseNotes, HeadingDashAndBoldLinesGiveTitleBulletAndBareWord)
{
    EXPECT_EQ(stripMarkdownForDisplay("## Title\n- item\n**word**"), "Title\n\u2022 item\nword");
}

TEST(ReleaseNotes, BlankOnlyTextGivesNothing)
{
    EXPECT_EQ(stripMarkdownForDisplay(" \r\n\t\n"), "");
    // Lines left empty once a heading or quote mark is removed are dropped.
    EXPECT_EQ(stripMarkdownForDisplay("# \n>"), "");
}

TEST(ReleaseNotes, TruncationCountsCodePoints)
{
    const std::string ascii601(601, 'a');
    // 601 ASCII characters are cut to 600 plus three dots, while exactly 600 stay whole.
    EXPECT_EQ(truncateReleaseNotes(ascii601), std::string(600, 'a') + "...");
    EXPECT_EQ(truncateReleaseNotes(std::string(600, 'b')), std::string(600, 'b'));

    std::string chinese601;
    for (int i = 0; i < 601; ++i)
        chinese601 += "版";
    // Each 版 takes three UTF-8 bytes, so the cut keeps 600 code points (1800 bytes) plus the dots,
    // 603 code points in all.
    const auto cut = truncateReleaseNotes(chinese601);
    EXPECT_EQ(text::codePointCount(cut), 603u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    EXPECT_EQ(cut.substr(0, cut.size() - 3), chinese601.substr(0, 600 * 3));

    // Short notes are only trimmed of surrounding blanks.
    EXPECT_EQ(truncateReleaseNotes("  short \n"), "short");
}
