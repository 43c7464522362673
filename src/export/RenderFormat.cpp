/*
 * Chooses an export's bit depth from the setting, the source and the depths the format offers, and
 * decides whether integer output gets dither.
 */
#include "export/RenderFormat.h"

#include <algorithm>
#include <cmath>

namespace quorvale::export_detail
{

int requestedBitDepth(ExportBitDepth setting, const audio::AudioFileInfo& source)
{
    switch (setting)
    {
    case ExportBitDepth::bits16:
        return 16;
    case ExportBitDepth::bits24:
        return 24;
    case ExportBitDepth::bits32:
        return 32;
    case ExportBitDepth::source:
        break;
    }
    const bool integerSource =
        !source.floatingPoint && source.bitsPerSample >= 1 && source.bitsPerSample <= 24;
    // A 32-bit integer source or a float source gives 24.
    return integerSource ? source.bitsPerSample : 24;
}

int supportedBitDepth(int wanted, const std::vector<int>& possible)
{
    if (std::find(possible.begin(), possible.end(), wanted) != possible.end())
        return wanted;
    int below = 0;
    for (const int depth : possible)
        if (depth < wanted)
            below = std::max(below, depth);
    // For wanted 24 with {16, 32} the answer is 16. For wanted 8 with {16, 24} nothing lies below,
    // so it is 16, the first.
    return below > 0 ? below : possible.front();
}

bool needsDither(bool ditherOnExport, bool floatOutput, double gain, const audio::AudioFileInfo& source,
                 int bitDepth)
{
    return ditherOnExport && !floatOutput &&
           (std::fabs(gain - 1.0) >= 1e-9 || source.floatingPoint || source.bitsPerSample != bitDepth);
}

} // namespace quorvale::export_detail
