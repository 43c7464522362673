#pragma once

#include "bridge/NeoPalette.h"

#include <cstdint>
#include <gdk/gdk.h>

typedef struct _cairo cairo_t;

// The two overlays' drawings, free of any widget so they can be rendered into an image and checked.
// Coordinates are in pixels with y growing downwards; every painter covers (0, 0, width, height).
// Message thread (they read the interface language); no state.

namespace quorvale::desktop
{

inline constexpr double kSpinnerSweepRadians = 4.523894; // 1.44 pi
inline constexpr double kDefaultSpinnerSize = 48.0;

// Fills (0, 0, width, height) with an opaque or translucent ARGB colour: the window's and the host's
// background behind the page.
void paintBackground(cairo_t* cr, double width, double height, std::uint32_t argb);

// Scrim, a disc behind the spinner when the background is light, three soft glow arcs, the track and
// the head. `angle` is the head's start in radians, 0 pointing up, growing clockwise. An empty
// `spinnerBounds` means an 80 x 80 box centred in the overlay.
void paintBusyOverlay(cairo_t* cr, double width, double height, const NeoPalette& palette, double angle,
                      double spinnerSize = kDefaultSpinnerSize, GdkRectangle spinnerBounds = {0, 0, 0, 0});

// What the drop highlight's text layout came to, for checks of the rendering.
struct DropOverlayText
{
    int titleLines = 0;
    int formatLines = 0;
    // Characters the fonts on this machine have no glyph for (drawn as boxes).
    int unknownGlyphs = 0;
};

// The drop highlight: a veil in the background colour, a rounded panel with an accent outline, the
// title ("Drop files or folders" in the interface language) and the formats line under it.
DropOverlayText paintDropOverlay(cairo_t* cr, double width, double height, const NeoPalette& palette);

} // namespace quorvale::desktop
