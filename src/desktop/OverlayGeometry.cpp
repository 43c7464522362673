/*
 * Places the busy overlay between a fixed header band at the top and a status band at the bottom.
 */
#include "OverlayGeometry.h"

namespace quorvale::desktop
{

namespace
{
constexpr int kHeaderBand = 72;
constexpr int kStatusBand = 32;
} // namespace

GdkRectangle busyOverlayBounds(int width, int height, int topInset)
{
    const int top = kHeaderBand + topInset;
    const int below = height - top;
    // Example: height 400 and inset 28 give top 100 and height 268; with 32 or fewer pixels below
    // the top, the height is 0.
    GdkRectangle r{0, top, width, below < kStatusBand + 1 ? 0 : below - kStatusBand};
    return r;
}

} // namespace quorvale::desktop
