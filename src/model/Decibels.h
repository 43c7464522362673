#pragma once

// The one rule for turning linear values into decibels and back, used by every level field.
// -100 dB stands for "no level at all": a linear value of 0 or less reads -100 dB, and a level of
// -100 dB or less converts back to 0.

namespace quorvale
{

inline constexpr double kMinusInfinityDb = -100.0;

// Linear (1.0 = 0 dBFS) to dB, in double precision.
double gainToDecibels(double linear);
// dB to linear, in double precision.
double decibelsToGain(double db);

// The same conversions computed in single precision, as the measurement and planning code does.
float gainToDecibelsF(float linear);
float decibelsToGainF(float db);

} // namespace quorvale
