#pragma once

#include "AnalyzeFiles.h"

#include <string>
#include <vector>

namespace quorvale::cli
{

// JSON: one array, an object per file with its path, duration, rate, channels and the measurement
// fields under their own names (loudness range and maxima null when not measured); numbers in full
// precision. The waveform only when asked for.
std::string formatAnalysisJson(const std::vector<AnalyzedFile>& files, bool withWaveform);

// CSV with a header line and the same fields as the JSON (no waveform); a value not measured is an
// empty cell.
std::string formatAnalysisCsv(const std::vector<AnalyzedFile>& files);

// A readable table: file, level, (loudness range and maxima, when any file has them), peak, sample
// peak, clipped samples, duration, error; below it a note for each dual-mono file. `truePeak` says
// whether the peak column holds true peaks (dBTP).
std::string formatAnalysisTable(const std::vector<AnalyzedFile>& files, bool truePeak);

} // namespace quorvale::cli
