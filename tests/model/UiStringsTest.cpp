/*
 * Checks the formatted UI texts in both languages, switching with LanguageScope so each test
 * leaves the process language as it found it. The last test relies on that restore, because it
 * expects the starting language to still be in effect.
 */
#include "model/UiStrings.h"

#include "model/Language.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace quorvale;

using quorvale::testing::LanguageScope;

TEST(UiStrings, EnglishTexts)
{
    LanguageScope english(UiLanguage::english);
    // The format list is fixed text and takes no arguments.
    EXPECT_EQ(UiStrings::importDropFormats(), "WAV, AIFF, FLAC, Ogg, MP3, M4A, AAC, CAF, mono / stereo");
    EXPECT_EQ(UiStrings::statusExportReady(3), "Exported 3 files");
    EXPECT_EQ(UiStrings::importMultichannelSummary(10),
              "Skipped 10 multichannel files (only mono and stereo are supported).");
    // An empty reason drops the bracketed part; a non-empty one is appended in parentheses.
    EXPECT_EQ(UiStrings::exportCannotCreateFolder("/x", ""), "Cannot create output folder: /x");
    EXPECT_EQ(UiStrings::exportCannotCreateFolder("/x", "denied"),
              "Cannot create output folder: /x (denied)");
    EXPECT_EQ(UiStrings::exportOutputNotWritable("/o.wav"), "Output file is not writable: /o.wav");
    EXPECT_EQ(UiStrings::exportCannotCreateFile("/o.wav", "full"),
              "Cannot create output file: /o.wav (full)");
    EXPECT_EQ(UiStrings::exportWriterUnavailable(2, 24),
              "Cannot create audio writer (channels 2, bit depth 24)");
    // Progress texts use a single ellipsis character, then count / total.
    EXPECT_EQ(UiStrings::statusAnalyzingProgress(3, 10), "Analyzing… 3 / 10");
    EXPECT_EQ(UiStrings::statusProcessingProgress(0, 12345), "Processing… 0 / 12345");
    EXPECT_EQ(UiStrings::dualMonoHint(), "dual mono: reads 3 dB above the same sound in mono");
}

TEST(UiStrings, ChineseTexts)
{
    LanguageScope chinese(UiLanguage::chinese);
    // The Chinese texts use the ideographic comma and full-width punctuation, and follow the same
    // rule for an empty reason.
    EXPECT_EQ(UiStrings::importDropFormats(), "WAV、AIFF、FLAC、Ogg、MP3、M4A、AAC、CAF，单声道 / 立体声");
    EXPECT_EQ(UiStrings::statusExportReady(3), "已导出 3 个文件");
    EXPECT_EQ(UiStrings::importMultichannelSummary(2), "已跳过 2 个多声道文件（仅支持单声道与立体声）。");
    EXPECT_EQ(UiStrings::exportCannotCreateFolder("/x", ""), "无法创建输出文件夹：/x");
    EXPECT_EQ(UiStrings::exportCannotCreateFolder("/x", "拒绝"), "无法创建输出文件夹：/x（拒绝）");
    EXPECT_EQ(UiStrings::exportOutputNotWritable("/o.wav"), "输出文件不可写：/o.wav");
    EXPECT_EQ(UiStrings::exportCannotCreateFile("/o.wav", ""), "无法创建输出文件：/o.wav");
    // Zero values are printed as given, with no special case.
    EXPECT_EQ(UiStrings::exportWriterUnavailable(1, 0), "无法创建音频写入器（声道 1，位深 0）");
    EXPECT_EQ(UiStrings::statusAnalyzingProgress(3, 10), "分析中… 3 / 10");
    EXPECT_EQ(UiStrings::statusProcessingProgress(1, 2), "处理中… 1 / 2");
    EXPECT_EQ(UiStrings::dualMonoHint(), "双单声道：比同一声音的单声道文件高 3 dB");
}

TEST(Language, ProcessStartsInChinese)
{
    // No test in this binary leaves the language changed (LanguageScope restores it).
    EXPECT_EQ(currentLanguage(), UiLanguage::chinese);
    // Under Chinese, tr returns its first argument.
    EXPECT_EQ(tr("中", "en"), "中");
}
