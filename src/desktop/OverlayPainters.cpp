/*
 * Draws the window background, the busy spinner and the file drop highlight with cairo, and lays
 * out the highlight's text with Pango. Colours arrive as 32-bit ARGB words, and the helpers split
 * them into cairo's 0 to 1 channels, optionally replacing the alpha byte. The spinner and drop
 * painters save and restore the cairo state, so the caller's context comes back unchanged apart
 * from what was drawn. Spinner angles start at twelve o'clock and run clockwise, and the arc
 * helper converts them to cairo's convention. The text helper reports its line counts and missing
 * glyphs back through DropOverlayText.
 */
#include "OverlayPainters.h"

#include "model/Language.h"
#include "model/UiStrings.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <pango/pangocairo.h>
#include <string>

namespace quorvale::desktop
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

// Extracts the byte at `shift` as a 0 to 1 channel: shift 16 is red, 8 is green and 0 is blue.
double channel(std::uint32_t argb, int shift)
{
    return static_cast<double>((argb >> shift) & 0xFFu) / 255.0;
}

std::uint32_t alphaOf(std::uint32_t argb)
{
    return argb >> 24;
}

// The colour with its alpha byte replaced.
void setSource(cairo_t* cr, std::uint32_t argb, std::uint32_t alpha)
{
    cairo_set_source_rgba(cr, channel(argb, 16), channel(argb, 8), channel(argb, 0),
                          static_cast<double>(std::min<std::uint32_t>(alpha, 255u)) / 255.0);
}

void setSource(cairo_t* cr, std::uint32_t argb)
{
    setSource(cr, argb, alphaOf(argb));
}

// Angles count from twelve o'clock, clockwise; cairo counts from three o'clock (y grows downwards,
// so its positive direction is clockwise too).
void arc(cairo_t* cr, double cx, double cy, double radius, double from, double to)
{
    cairo_new_path(cr);
    // Subtracting a quarter turn moves angle 0 from three o'clock to twelve. Starting a new path
    // keeps the arc from being joined by a line to an earlier point.
    cairo_arc(cr, cx, cy, radius, from - kPi / 2.0, to - kPi / 2.0);
}

bool isLightBackground(std::uint32_t background)
{
    // Judged by the brightest channel alone: a channel above 0.45 (115 or more) counts as light,
    // so 0xFF202020, which peaks at 32, is dark.
    const auto brightest =
        std::max({(background >> 16) & 0xFFu, (background >> 8) & 0xFFu, background & 0xFFu});
    return brightest != 0 && static_cast<double>(brightest) / 255.0 > 0.45;
}

void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, double radius)
{
    // The radius never exceeds half the width or height, so a small box turns into a pill or a
    // circle instead of overlapping its corners.
    const double r = std::min({radius, w / 2.0, h / 2.0});
    cairo_new_path(cr);
    // Corners are traced clockwise from the top right, each arc turning a quarter; cairo joins
    // consecutive arcs with the straight edges.
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2.0, 0.0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0.0, kPi / 2.0);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2.0, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 1.5 * kPi);
    cairo_close_path(cr);
}

// Draws `text` centred in the box, wrapping at word (or, for CJK, character) boundaries over at most
// `maxLines` lines and ending the last one with an ellipsis when it still does not fit. Answers the
// number of lines drawn; adds the glyphs no installed font could show to `unknownGlyphs`.
int drawFittedText(cairo_t* cr, const std::string& text, double pixelSize, std::uint32_t colour, double x,
                   double y, double w, double h, int maxLines, int& unknownGlyphs)
{
    // Empty text, or a box narrower or shorter than one pixel, draws nothing and counts zero
    // lines.
    if (w < 1.0 || h < 1.0 || text.empty())
        return 0;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // The language steers fontconfig to the Simplified Chinese forms of shared Han characters.
    PangoContext* context = pango_layout_get_context(layout);
    pango_context_set_language(context, pango_language_from_string(isEnglish() ? "en" : "zh-cn"));
    pango_layout_context_changed(layout);

    PangoFontDescription* font = pango_font_description_from_string("sans-serif");
    // An absolute size is in device units rather than points, scaled here into Pango units.
    pango_font_description_set_absolute_size(font, pixelSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);

    pango_layout_set_text(layout, text.c_str(), -1);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // A negative height caps the layout at that many lines, and with end ellipsizing the last kept
    // line gets the ellipsis.
    pango_layout_set_height(layout, -maxLines);

    int layoutWidth = 0;
    int layoutHeight = 0;
    pango_layout_get_pixel_size(layout, &layoutWidth, &layoutHeight);
    const int lines = pango_layout_get_line_count(layout);
    // Counted after layout, so the count reflects the fonts that were actually chosen.
    unknownGlyphs += pango_layout_get_unknown_glyphs_count(layout);

    cairo_save(cr);
    // The clip keeps an overlong layout inside the box. The move centres the layout vertically: a
    // 40-pixel layout in a 100-pixel box starts 30 pixels down. Horizontal centring comes from the
    // layout width and its centre alignment.
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    setSource(cr, colour);
    cairo_move_to(cr, x, y + (h - layoutHeight) / 2.0);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    return lines;
}

} // namespace

void paintBackground(cairo_t* cr, double width, double height, std::uint32_t argb)
{
    setSource(cr, argb);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
}

void paintBusyOverlay(cairo_t* cr, double width, double height, const NeoPalette& palette, double angle,
                      double spinnerSize, GdkRectangle spinnerBounds)
{
    if (width <= 0.0 || height <= 0.0)
        return;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    cairo_rectangle(cr, 0.0, 0.0, width, height);
    setSource(cr, palette.scrim);
    cairo_fill(cr);

    // The default spinner box is 80 by 80 and centred; bounds with a positive width and height
    // replace it.
    double bx = (width - 80.0) / 2.0;
    double by = (height - 80.0) / 2.0;
    double bw = 80.0;
    double bh = 80.0;
    if (spinnerBounds.width > 0 && spinnerBounds.height > 0)
    {
        bx = spinnerBounds.x;
        by = spinnerBounds.y;
        bw = spinnerBounds.width;
        bh = spinnerBounds.height;
    }
    const double cx = bx + bw / 2.0;
    const double cy = by + bh / 2.0;
    // Ring radius and stroke width: an 80-pixel box gives r = 30.4, spinner size 48 gives s =
    // 2.64, and the floor keeps small sizes at 2.5 pixels.
    const double r = 0.38 * std::min(bw, bh);
    const double s = std::max(0.055 * spinnerSize, 2.5);

    const bool light = isLightBackground(palette.background);
    // Glows are fainter on light backgrounds. There, a surface-coloured disc of radius r + 2.2 s
    // is painted first as a backing for the arcs.
    const double glow = light ? 0.08 : 0.12;
    if (light)
    {
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, r + 2.2 * s, 0.0, 2.0 * kPi);
        setSource(cr, palette.surface);
        cairo_fill(cr);
    }

    const double end = angle + kSpinnerSweepRadians;
    const std::uint32_t accentAlpha = alphaOf(palette.accent);
    struct Glow
    {
        double radiusPlus, k, widthPlus;
    };
    // Drawn outermost first. Each entry offsets the radius, scales the accent's alpha by k and
    // widens the stroke.
    const Glow glows[] = {{4.2, 3.0 * glow, 1.8}, {2.8, 2.0 * glow, 1.2}, {1.4, glow, 0.6}};
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (const auto& g : glows)
    {
        arc(cr, cx, cy, r + g.radiusPlus, angle, end);
        // With an opaque accent on a dark background, the three alphas come to 92, 61 and 31.
        setSource(cr, palette.accent,
                  static_cast<std::uint32_t>(std::min(255.0, std::nearbyint(g.k * accentAlpha))));
        cairo_set_line_width(cr, s + g.widthPlus);
        cairo_stroke(cr);
    }

    // Butt caps and miter joins apply to the track and the head, so the head's ends are square,
    // unlike the rounded glows.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0.0, 2.0 * kPi);
    if (light)
        setSource(cr, palette.foreground, 0x6B);
    else
        setSource(cr, palette.accent, 0x38);
    cairo_set_line_width(cr, s);
    cairo_stroke(cr);

    // The head redraws the swept span at the track's radius in the accent's own alpha, on top of
    // the track.
    arc(cr, cx, cy, r, angle, end);
    setSource(cr, palette.accent);
    cairo_set_line_width(cr, s);
    cairo_stroke(cr);

    cairo_restore(cr);
}

DropOverlayText paintDropOverlay(cairo_t* cr, double width, double height, const NeoPalette& palette)
{
    DropOverlayText result;
    if (width <= 0.0 || height <= 0.0)
        return result;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    cairo_rectangle(cr, 0.0, 0.0, width, height);
    // A translucent veil in the background colour dims the page beneath the panel.
    setSource(cr, palette.background, 0xD1);
    cairo_fill(cr);

    const double inset = 24.0;
    // The panel is inset 24 pixels on every side. A host 48 pixels or less in either direction
    // gets no panel and, through drawFittedText's size check, no text.
    const double cw = std::max(width - 2.0 * inset, 0.0);
    const double ch = std::max(height - 2.0 * inset, 0.0);
    if (cw > 0.0 && ch > 0.0)
    {
        roundedRectangle(cr, inset, inset, cw, ch, 14.0);
        setSource(cr, palette.surface, 0xF0);
        cairo_fill_preserve(cr);
        setSource(cr, palette.accent, 0x8C);
        cairo_set_line_width(cr, 2.0);
        cairo_stroke(cr);
    }

    // The title takes the upper 55 percent of the panel and the formats line takes the rest: a
    // 400-pixel-high host gives ch = 352, a title band of 193.6 and a formats band of 158.4.
    const double th = 0.55 * ch;
    result.titleLines = drawFittedText(cr, tr("拖入文件或文件夹", "Drop files or folders"), 18.0,
                                       palette.foreground, inset, inset, cw, th, 2, result.unknownGlyphs);
    result.formatLines = drawFittedText(cr, UiStrings::importDropFormats(), 12.0, palette.mutedForeground,
                                        inset, inset + th, cw, ch - th, 3, result.unknownGlyphs);
    cairo_restore(cr);
    return result;
}

} // namespace quorvale::desktop
