/*
 * Converts between linear gain and decibels, with -100 dB as the floor in both directions.
 */
#include "Decibels.h"

#include <algorithm>
#include <cmath>

namespace quorvale
{

double gainToDecibels(double linear)
{
    // Example: 0.5 gives about -6.02 dB; 1e-6 gives -120, which is raised to -100.
    return linear > 0.0 ? std::max(20.0 * std::log10(linear), kMinusInfinityDb) : kMinusInfinityDb;
}

double decibelsToGain(double db)
{
    return db > kMinusInfinityDb ? std::pow(10.0, db * 0.05) : 0.0;
}

float gainToDecibelsF(float linear)
{
    return linear > 0.0f ? std::max(20.0f * std::log10(linear), -100.0f) : -100.0f;
}

float decibelsToGainF(float db)
{
    return db > -100.0f ? std::pow(10.0f, db * 0.05f) : 0.0f;
}

} // namespace quorvale
