/*
 * Loads the page archive the build produces into the real host window and checks, through the
 * page's own DOM, several things in turn: the page reports ready, shows the controller's status
 * text, lists dropped audio files once they are measured, and takes the dark theme together with
 * the title bar. The window has to be opened before any page call. pageSays polls a script
 * condition while the main loop runs, so native work and page updates both advance between checks.
 * A screenshot is saved at each stage.
 */
#include "HostWindowFixture.h"
#include "support/AudioFixtures.h"

#include <sndfile.h>

namespace quorvale::testing
{
namespace
{
using bridge::Json;

// The page the program ships, built from ui/ and placed beside the program.
class RealPageTest : public HostWindowFixture
{
protected:
    void SetUp() override
    {
        HostWindowFixture::SetUp();
        if (IsSkipped())
            return;
        // The archive path is fixed when the tests are built; if that file does not exist, the
        // suite is skipped instead of failed.
        pageArchive = QUORVALE_REAL_PAGE_ARCHIVE;
        if (!std::filesystem::exists(pageArchive))
            GTEST_SKIP() << "the page archive was not built: " << pageArchive;
    }

    bool pageSays(const std::string& condition)
    {
        // The condition is wrapped in !!() so that any truthy value, such as a found element,
        // compares equal to JSON true. Polling gives up after 20 seconds.
        return pumpUntil([&] { return page("return !!(" + condition + ");") == true; },
                         std::chrono::seconds(20));
    }
};

TEST_F(RealPageTest, LoadsInTheWindowRendersTheStateAndAnswersCalls)
{
    openWindow({}, UiTheme::light, UiLanguage::english);
    ASSERT_TRUE(host().hasPage());
    ASSERT_TRUE(waitForPage());
    ASSERT_TRUE(pageSays("document.querySelector('[data-testid=app][data-ready=true]')"));
    EXPECT_EQ(page("return window.__QUORVALE__.transport;"), "webkit");
    const std::string status = [&]
    {
        std::lock_guard guard(controller().lock);
        return controller().statusText;
    }();
    // The status is encoded as a JSON string literal, so any quotes or backslashes in it stay part
    // of the text being searched for.
    EXPECT_TRUE(pageSays("document.querySelector('[data-testid=status-text]').textContent.includes(" +
                         bridge::toJsonText(Json(status)) + ")"))
        << status;
    pumpFor(std::chrono::milliseconds(400));
    EXPECT_FALSE(saveScreenshot(window().window(), "desktop/real-page-empty-light").empty());

    // Files dropped on the window show up in the page's list once measured.
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
    {
        const auto file = *dir / ("vocal take " + std::to_string(i + 1) + ".wav");
        writeAudio(file, sine(2, 48000.0, 3.0, 220.0 * (i + 1), 0.1 * (i + 1)), 48000.0,
                   SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        paths.push_back(file.string());
    }
    host().bridge().importPathsFromDrag(paths);
    // Waiting until the controller is idle and has entries makes sure the import has finished
    // before the page's list is checked.
    ASSERT_TRUE(pumpUntil([this] { return !controller().isBusy() && !controller().entries.empty(); },
                          std::chrono::seconds(30)));
    ASSERT_TRUE(pageSays("document.querySelector('[data-testid=batch-list]')"));
    EXPECT_TRUE(
        pageSays("document.querySelector('[data-testid=batch-list]').textContent.includes('vocal take 3')"));
    const Json metrics = page("return await window.__QUORVALE__.callNative('getNativeChromeMetrics');");
    EXPECT_EQ(metrics["windowChromeHeight"], 28);
    pumpFor(std::chrono::milliseconds(400));
    EXPECT_FALSE(saveScreenshot(window().window(), "desktop/real-page-light").empty());

    // The dark theme reaches the page and the window together.
    controller().setUiTheme(UiTheme::dark);
    ASSERT_TRUE(pageSays("document.documentElement.getAttribute('data-theme') === 'dark'"));
    pumpFor(std::chrono::milliseconds(400));
    EXPECT_EQ(widgetPixel(gtk_window_get_titlebar(window().window()), 300, 8), 0x141820);
    EXPECT_FALSE(saveScreenshot(window().window(), "desktop/real-page-dark").empty());
}

} // namespace
} // namespace quorvale::testing
