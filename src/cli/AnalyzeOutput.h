#pragma once

#include "AnalyzeFiles.h"

#include <string>
#include <vector>

namespace quorvale::cli
{

// JSON: one array, an object per file with its path, duration, rate, channels and the measurement
// fields under their own names; numbers in full precision. The waveform only when asked for.
std::string formatAnalysisJson(const std::vector<AnalyzedFile>& files, bool withWaveform);

// CSV with a header line and the same fields as the JSON (no waveform).
std::string formatAnalysisCsv(const std::vector<AnalyzedFile>& files);

// A readable table: file, level, peak, sample peak, clipped samples, duration, error. `truePeak`
// says whether the peak column holds true peaks (dBTP).
std::string formatAnalysisTable(const std::vector<AnalyzedFile>& files, bool truePeak);

} // namespace quorvale::cli
