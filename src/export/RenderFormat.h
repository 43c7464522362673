#pragma once

#include "audio/AudioFileReader.h"
#include "model/Enums.h"

#include <vector>

// How an export is written: its bit depth and whether it is dithered. Not part of the folder's interface.

namespace quorvale::export_detail
{

// The depth asked for: 16, 24 or 32, or for "source" the source's own depth when it is integer PCM of
// 1 to 24 bits, else 24.
int requestedBitDepth(ExportBitDepth setting, const audio::AudioFileInfo& source);

// `wanted` when the format offers it, else the largest possible depth below it, else the first possible
// one. `possible` is ascending and not empty.
int supportedBitDepth(int wanted, const std::vector<int>& possible);

// Dither only when integer output requantises: a gain, a float source or a change of depth.
bool needsDither(bool ditherOnExport, bool floatOutput, double gain, const audio::AudioFileInfo& source,
                 int bitDepth);

} // namespace quorvale::export_detail
