/*
 * Tests the cairo painters paintBusyOverlay and paintDropOverlay, and the geometry helper
 * busyOverlayBounds, with no display. Each test draws into an offscreen Canvas and samples pixels,
 * predicting composited colours with over(). Parameterised suites cover light and dark palettes,
 * and English and Chinese text. Single tests pin edge cases: the disc chosen by background
 * brightness, a custom spinner box, zero and tiny sizes, and narrow wrapping. Canvas::save writes
 * PNGs under QUORVALE_SCREENSHOT_DIR, including full-window composites over a painted mock page.
 */
#include "desktop/OverlayPainters.h"

#include "GtkTestSupport.h"
#include "desktop/OverlayGeometry.h"
#include "support/LanguageScope.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace quorvale::desktop
{
namespace
{

using quorvale::testing::channelDistance;
using quorvale::testing::hex;
using quorvale::testing::LanguageScope;
using quorvale::testing::pixelAt;

constexpr double kPi = 3.14159265358979323846;

// Owns an image surface and its context; the destructor releases the context before the surface.
struct Canvas
{
    Canvas(int w, int h)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)), width(w),
          height(h)
    {
    }
    ~Canvas()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    std::uint32_t at(int x, int y) const { return pixelAt(surface, x, y); }
    void save(const std::string& name) const
    {
        // The folder is created on each save. A failed write records a fatal failure and returns
        // only from save.
        const auto folder = std::filesystem::path(QUORVALE_SCREENSHOT_DIR) / "overlays";
        std::filesystem::create_directories(folder);
        ASSERT_EQ(cairo_surface_write_to_png(surface, (folder / name).c_str()), CAIRO_STATUS_SUCCESS);
    }
    cairo_surface_t* surface;
    cairo_t* cr;
    int width;
    int height;
};

// The colour `top` (with its own alpha) laid over an opaque or translucent `bottom`, as OVER does.
std::uint32_t over(std::uint32_t top, std::uint32_t bottom)
{
    // This is non-premultiplied OVER. For example, 0x80FF0000 over 0xFF0000FF gives alpha 1, red
    // 0.502 × 255 = 128 and blue 255 × 0.498 = 127, so 0xFF80007F.
    const double at = (top >> 24) / 255.0;
    const double ab = (bottom >> 24) / 255.0;
    const double a = at + ab * (1 - at);
    auto mix = [&](int shift)
    {
        const double ct = ((top >> shift) & 0xFF) / 255.0;
        const double cb = ((bottom >> shift) & 0xFF) / 255.0;
        return static_cast<std::uint32_t>(std::lround((ct * at + cb * ab * (1 - at)) / a * 255.0));
    };
    return (static_cast<std::uint32_t>(std::lround(a * 255.0)) << 24) | (mix(16) << 16) | (mix(8) << 8) |
           mix(0);
}

std::uint32_t withAlpha(std::uint32_t argb, std::uint32_t alpha)
{
    // The RGB is kept and the alpha byte replaced; `alpha` is expected to be at most 0xFF.
    return (argb & 0xFFFFFFu) | (alpha << 24);
}

struct BusyCase
{
    const char* name;
    NeoPalette palette;
    bool disc;
};

class BusyPainting : public ::testing::TestWithParam<BusyCase>
{
};

TEST_P(BusyPainting, ScrimHeadTrackAndDisc)
{
    const auto& c = GetParam();
    Canvas canvas(320, 240);
    const double angle = 0.7;
    paintBusyOverlay(canvas.cr, canvas.width, canvas.height, c.palette, angle);

    // Scrim everywhere away from the spinner.
    EXPECT_LE(channelDistance(canvas.at(0, 0), c.palette.scrim), 1) << hex(canvas.at(0, 0));
    EXPECT_LE(channelDistance(canvas.at(319, 239), c.palette.scrim), 1);

    // Spinner: 80 x 80 box centred, r = 30.4, stroke 2.64.
    const double cx = 160, cy = 120, r = 0.38 * 80;
    // Angles run clockwise from twelve o'clock: angle 0 at radius 30.4 samples (160, 89.6), which
    // rounds to (160, 90).
    auto onCircle = [&](double a, double radius)
    {
        return canvas.at(static_cast<int>(std::lround(cx + radius * std::sin(a))),
                         static_cast<int>(std::lround(cy - radius * std::cos(a))));
    };
    // The head, halfway along its sweep, is the full accent colour.
    const auto head = onCircle(angle + kSpinnerSweepRadians / 2, r);
    EXPECT_LE(channelDistance(head, c.palette.accent), 2) << "head " << hex(head);

    // Outside the sweep only the track shows on the ring, over the disc or the scrim.
    const auto track = onCircle(angle - 0.8, r);
    const std::uint32_t under = c.disc ? c.palette.surface : c.palette.scrim;
    const std::uint32_t trackColour =
        c.disc ? withAlpha(c.palette.foreground, 0x6B) : withAlpha(c.palette.accent, 0x38);
    // The tolerance is loose because the thin anti-aliased stroke only partly covers the sampled
    // pixel. The next check still requires the track to stand out by more than 8.
    EXPECT_LE(channelDistance(track, over(trackColour, under)), 12) << "track " << hex(track);
    EXPECT_GT(channelDistance(track, under), 8) << "the track must be visible against what lies beneath";

    // The centre: the surface-coloured disc on a light background, bare scrim on a dark one.
    const auto centre = canvas.at(160, 120);
    EXPECT_LE(channelDistance(centre, c.disc ? c.palette.surface : c.palette.scrim), 1) << hex(centre);

    // The glow reaches beyond the head's outer edge, in a faint accent.
    const auto glow = onCircle(angle + kSpinnerSweepRadians / 2, r + 4.2);
    // 4.2 pixels beyond the ring at the head must differ from the plain background, showing the
    // glow.
    EXPECT_NE(glow, under);

    canvas.save(std::string("busy-") + c.name + ".png");
}

// The case name becomes the test-name suffix, so it must stay a valid identifier.
INSTANTIATE_TEST_SUITE_P(Palettes, BusyPainting,
                         ::testing::Values(BusyCase{"light", NeoPalette{}, true},
                                           BusyCase{"dark", NeoPalette::dark(), false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(BusyPainting, DiscFollowsTheBackgroundBrightnessNotThePaletteName)
{
    // A background whose brightest channel is 0x70 (0.44) counts as dark; 0x80 (0.50) as light.
    for (const auto& [background, disc] : {std::pair{0xFF707070u, false}, std::pair{0xFF102080u, true}})
    {
        NeoPalette p;
        p.background = background;
        p.surface = 0xFFFF0000u;
        p.scrim = 0xFF000000u;
        Canvas canvas(120, 120);
        paintBusyOverlay(canvas.cr, 120, 120, p, 0.0);
        EXPECT_EQ(canvas.at(60, 60), disc ? 0xFFFF0000u : 0xFF000000u) << hex(background);
    }
}

TEST(BusyPainting, SpinnerBoxAndSizeAreHonoured)
{
    NeoPalette p = NeoPalette::dark();
    Canvas canvas(300, 200);
    // A 100 x 100 box at (10, 20): centre (60, 70), r = 38; the head starts at twelve o'clock.
    paintBusyOverlay(canvas.cr, 300, 200, p, 0.0, 64.0, GdkRectangle{10, 20, 100, 100});
    const double r = 38.0;
    const auto head = canvas.at(static_cast<int>(std::lround(60 + r * std::sin(1.0))),
                                static_cast<int>(std::lround(70 - r * std::cos(1.0))));
    EXPECT_LE(channelDistance(head, p.accent), 2) << hex(head);
    // Nothing is drawn around the overlay's own centre.
    EXPECT_LE(channelDistance(canvas.at(150, 100), p.scrim), 1);
}

TEST(BusyPainting, EmptyOverlayPaintsNothingAndDoesNotFail)
{
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 50}, std::pair{50, 0}})
    {
        // The canvas is at least 1 x 1 so the pixel can be read; an untouched pixel stays fully
        // transparent (0).
        Canvas canvas(std::max(w, 1), std::max(h, 1));
        paintBusyOverlay(canvas.cr, w, h, NeoPalette{}, 1.0);
        EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(canvas.at(0, 0), 0u) << w << "x" << h;
    }
}

struct DropCase
{
    const char* name;
    NeoPalette palette;
    UiLanguage language;
};

class DropPainting : public ::testing::TestWithParam<DropCase>
{
};

TEST_P(DropPainting, VeilPanelOutlineAndText)
{
    const auto& c = GetParam();
    LanguageScope language(c.language);
    Canvas canvas(672, 426);
    // The result reports how many lines the title and format list took and how many glyphs the
    // font lacked.
    const auto text = paintDropOverlay(canvas.cr, canvas.width, canvas.height, c.palette);

    const std::uint32_t veil = withAlpha(c.palette.background, 0xD1);
    EXPECT_LE(channelDistance(canvas.at(2, 2), veil), 1) << hex(canvas.at(2, 2));
    const std::uint32_t panel = over(withAlpha(c.palette.surface, 0xF0), veil);
    // (40, 213) lies inside the panel, 16 pixels in from its 24-pixel inset, halfway down.
    EXPECT_LE(channelDistance(canvas.at(40, 213), panel), 2) << hex(canvas.at(40, 213));
    // The outline runs along x = 24 (2 pixels wide, centred on the edge).
    const auto edge = canvas.at(24, 213);
    EXPECT_GT(channelDistance(edge, panel), 20) << "outline " << hex(edge);

    // Every character has a glyph: Chinese needs the CJK fonts installed.
    EXPECT_EQ(text.unknownGlyphs, 0);
    EXPECT_EQ(text.titleLines, 1);
    EXPECT_GE(text.formatLines, 1);

    // Title pixels in the upper band, formats pixels in the lower band, each in its own colour.
    const double ch = 426 - 48, th = 0.55 * ch;
    int titleInk = 0, formatInk = 0;
    for (int y = 24; y < 24 + static_cast<int>(ch); ++y)
        for (int x = 60; x < 612; ++x)
        {
            const auto px = canvas.at(x, y);
            // A distance under 40 counts anti-aliased glyph edges as ink in each colour.
            if (y < 24 + th && channelDistance(px, over(c.palette.foreground, panel)) < 40)
                ++titleInk;
            if (y >= 24 + th && channelDistance(px, over(c.palette.mutedForeground, panel)) < 40)
                ++formatInk;
        }
    EXPECT_GT(titleInk, 150);
    EXPECT_GT(formatInk, 100);

    canvas.save(std::string("drop-") + c.name + ".png");
}

INSTANTIATE_TEST_SUITE_P(PalettesAndLanguages, DropPainting,
                         ::testing::Values(DropCase{"light_en", NeoPalette{}, UiLanguage::english},
                                           DropCase{"light_zh", NeoPalette{}, UiLanguage::chinese},
                                           DropCase{"dark_en", NeoPalette::dark(), UiLanguage::english},
                                           DropCase{"dark_zh", NeoPalette::dark(), UiLanguage::chinese}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DropPainting, NarrowOverlayWrapsWithinItsLineLimits)
{
    LanguageScope language(UiLanguage::english);
    // 150 pixels forces wrapping: exactly two title lines and two or three format lines.
    Canvas canvas(150, 300);
    const auto text = paintDropOverlay(canvas.cr, 150, 300, NeoPalette{});
    EXPECT_EQ(text.titleLines, 2);
    EXPECT_GE(text.formatLines, 2);
    EXPECT_LE(text.formatLines, 3);
}

TEST(DropPainting, TinyAndEmptyOverlays)
{
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{40, 40}, std::pair{48, 200}})
    {
        Canvas canvas(std::max(w, 1), std::max(h, 1));
        const auto text = paintDropOverlay(canvas.cr, w, h, NeoPalette{});
        EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
        // At these sizes no title line fits, and painting must still leave cairo without an error.
        EXPECT_EQ(text.titleLines, 0) << w << "x" << h;
    }
}

// A stand-in for the page under the overlays, so the saved pictures show the veil and scrim as the
// user sees them: a header band, a list of files with level bars, and a status line.
void paintMockPage(cairo_t* cr, int w, int h, const NeoPalette& p)
{
    // The colour's own alpha byte is ignored; `alpha` sets the opacity.
    auto set = [cr](std::uint32_t argb, double alpha = 1.0)
    {
        cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                              (argb & 0xFF) / 255.0, alpha);
    };
    set(p.background);
    cairo_paint(cr);
    set(p.surface);
    cairo_rectangle(cr, 0, 0, w, 72);
    cairo_fill(cr);
    set(p.accent);
    cairo_rectangle(cr, 16, 24, 120, 24);
    cairo_fill(cr);
    // Rows are 36 pixels apart, starting at y 84 while below h − 40. At h = 426 that gives nine
    // rows, the last at y 372.
    for (int row = 0; 84 + row * 36 < h - 40; ++row)
    {
        const int y = 84 + row * 36;
        set(p.surface);
        cairo_rectangle(cr, 12, y, w - 24, 30);
        cairo_fill(cr);
        set(p.mutedForeground);
        cairo_rectangle(cr, 24, y + 11, 140, 8);
        cairo_fill(cr);
        set(p.accent, 0.8);
        // The bar widths vary by row: 120, 173, 226 for rows 0 to 2.
        cairo_rectangle(cr, 200, y + 9, 120 + (row * 53) % 200, 12);
        cairo_fill(cr);
    }
    set(p.foreground, 0.7);
    cairo_rectangle(cr, 16, h - 22, 220, 8);
    cairo_fill(cr);
}

TEST(OverlayScreenshots, BothOverlaysOverAPageInBothThemesAndLanguages)
{
    const int w = 672, h = 426;
    for (const auto& [theme, palette] :
         {std::pair{"light", NeoPalette{}}, std::pair{"dark", NeoPalette::dark()}})
    {
        {
            Canvas canvas(w, h);
            paintMockPage(canvas.cr, w, h, palette);
            // At 672 x 426 with no inset this is {0, 72, 672, 322}. The translation makes the
            // painter draw inside that rectangle, and save/restore undoes it.
            const auto area = busyOverlayBounds(w, h, 0);
            cairo_save(canvas.cr);
            cairo_translate(canvas.cr, area.x, area.y);
            paintBusyOverlay(canvas.cr, area.width, area.height, palette, 1.76);
            cairo_restore(canvas.cr);
            canvas.save(std::string("window-busy-") + theme + ".png");
        }
        for (const auto& [language, code] :
             {std::pair{UiLanguage::english, "en"}, std::pair{UiLanguage::chinese, "zh"}})
        {
            // The language applies only inside this block, so each pass paints its own text.
            LanguageScope scope(language);
            Canvas canvas(w, h);
            paintMockPage(canvas.cr, w, h, palette);
            paintDropOverlay(canvas.cr, w, h, palette);
            canvas.save(std::string("window-drop-") + theme + "-" + code + ".png");
        }
    }
}

struct BoundsCase
{
    int width, height, inset;
    GdkRectangle expected;
};

TEST(BusyOverlayBounds, BelowTheHeaderAboveTheStatusBand)
{
    // The cases encode y = 72 + inset, full width, and height = max(0, height − y − 32). For
    // example, 426 − 100 − 32 = 294, and 132 − 100 − 32 = 0, clamped.
    const BoundsCase cases[] = {
        {672, 426, 0, {0, 72, 672, 322}},   {672, 426, 28, {0, 100, 672, 294}},
        {800, 600, 37, {0, 109, 800, 459}}, {672, 105, 0, {0, 72, 672, 1}},
        {672, 104, 0, {0, 72, 672, 0}},     {672, 106, 0, {0, 72, 672, 2}},
        {480, 132, 28, {0, 100, 480, 0}},   {480, 133, 28, {0, 100, 480, 1}},
        {0, 0, 0, {0, 72, 0, 0}},           {672, 40, 0, {0, 72, 672, 0}},
    };
    for (const auto& c : cases)
    {
        const auto r = busyOverlayBounds(c.width, c.height, c.inset);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y) << c.width << "x" << c.height << "+" << c.inset;
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height) << c.width << "x" << c.height << "+" << c.inset;
    }
}

} // namespace
} // namespace quorvale::desktop
