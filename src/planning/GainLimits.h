#pragma once

#include "model/AppSettings.h"
#include "planning/GainPlan.h"

// Pieces shared by single-entry and batch planning. Not part of the folder's interface.

namespace quorvale::planning_detail
{

// Clamp and pull-back flags count only above this (dB), so rounding never raises a warning.
inline constexpr double kGainToleranceDb = 0.01;

// The boost and cut limits and the ceiling of one settings snapshot, as linear gains.
struct GainLimits
{
    float boost = 1.0f;   // maxGainUpDb, single precision
    float cut = 1.0f;     // -maxGainDownDb, single precision; 0 when the cut is unlimited
    double ceiling = 1.0; // peakCeilingDb, double precision
    bool enforceCeiling = false;

    static GainLimits from(const AppSettings& settings);

    // The cut limit when g lies below it, else the boost limit when g lies above that, else g; the
    // cut limit wins when it is above the boost limit.
    float clamp(float g) const;
};

// 10^(dB / 20) computed from the dB rounded to single precision; 0 at -100 dB or below.
float linearFromDb(double db);
// The dB of a linear gain in single precision, widened.
double dbFromLinear(double linear);

// Sets the plan's texts and warning flag from its flags and predicted peak.
void finishPlan(GainPlan& plan, const AppSettings& settings);

} // namespace quorvale::planning_detail
