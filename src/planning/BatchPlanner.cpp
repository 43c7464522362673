/*
 * Implements GainCalculator::planBatch, which re-plans a list of entries in place. A first pass
 * resets every eligible entry: excluded ones become skipped with no gain, and skipped, processing
 * or done ones return to analyzed. Then planTracks sends each planned entry to planForTarget, or
 * planGroups gathers the planned entries by group key and gives each group one gain from its
 * power-averaged level. Both planning paths store their results through writePlanToEntry, and
 * entries that fail isEligible are never touched.
 */
#include "model/Language.h"
#include "planning/GainCalculator.h"
#include "planning/GainLimits.h"

#include <algorithm>
#include <cmath>

namespace quorvale
{

using namespace planning_detail;

namespace
{

// Entries measured in the other level mode, not yet measured, failed or silent keep their state
// until they are measured again.
bool isEligible(const FileEntry& entry, const AppSettings& settings)
{
    if (entry.isSilentTrack)
        return false;
    if (entry.status == EntryStatus::pending || entry.status == EntryStatus::failed)
        return false;
    // A skipped entry with no usable level (-99 dB or below) stays out. Skipped entries that do
    // have a level can be planned again.
    if (entry.status == EntryStatus::skipped && entry.measuredLevelDb <= -99.0)
        return false;
    // The measured unit must match the current mode, so a level measured as RMS is never planned
    // against a LUFS target.
    return entry.measuredAsLufs == settings.isLufsMode() && entry.measuredLevelDb > -99.0;
}

bool isPlanned(const FileEntry& entry, const AppSettings& settings)
{
    return isEligible(entry, settings) && !entry.excluded;
}

void markExcluded(FileEntry& entry, const std::string& label)
{
    entry.status = EntryStatus::skipped;
    entry.statusMessage = tr("已排除", "Excluded");
    // An excluded entry gets no gain, so its predicted peak is simply its measured peak.
    entry.appliedGainDb = 0.0;
    entry.predictedPeakDb = entry.measuredPeakDb;
    entry.resetResults();
    entry.targetLabel = label;
}

// Power average: louder members weigh more than in an arithmetic mean of dB values.
double groupLevel(const std::vector<FileEntry*>& members)
{
    double sum = 0.0;
    for (const auto* member : members)
        sum += std::pow(10.0, member->measuredLevelDb / 10.0);
    // For example, members at -20 and -10 dB give powers 0.01 and 0.1, with a mean of 0.055, so
    // the group level is about -12.6 dB rather than -15. members is never empty here, because
    // every key comes from a planned entry.
    return 10.0 * std::log10(sum / static_cast<double>(members.size()));
}

void planGroup(const std::vector<FileEntry*>& members, const AppSettings& settings, const GainLimits& limits,
               const std::string& label)
{
    const double level = groupLevel(members);
    const double wantedDb = static_cast<double>(settings.currentTarget()) - level;
    // The wanted gain is clamped to the boost and cut limits as a single-precision linear value.
    // clamped is set only when the clamp moved the gain by more than the tolerance.
    double gain = limits.clamp(linearFromDb(wantedDb));
    const bool clamped = std::fabs(dbFromLinear(gain) - wantedDb) > kGainToleranceDb;

    // The common gain must keep every member (at its own offset of 0) under the ceiling.
    bool pulledBack = false;
    if (limits.enforceCeiling)
    {
        for (const auto* member : members)
        {
            // A member whose peak is -100 dB or below has no usable peak and cannot limit the
            // gain.
            if (static_cast<float>(member->measuredPeakDb) <= -100.0f)
                continue;
            const double peak = linearFromDb(member->measuredPeakDb);
            if (peak > 0.0 && gain > limits.ceiling / peak)
            {
                // Each member over the ceiling lowers the shared gain to ceiling/peak, so the
                // smallest such limit wins, never below the cut. For example, a ceiling of -1 dB
                // (0.891) and a peak of 0.5 cap the gain at about 1.78, which is +5 dB.
                gain = std::max(static_cast<double>(limits.cut), limits.ceiling / peak);
                pulledBack = true;
            }
        }
    }
    const double groupGainDb = dbFromLinear(gain);

    for (auto* member : members)
    {
        const double peak = linearFromDb(member->measuredPeakDb);
        GainPlan plan;
        // Each member's own offset is added to the shared group gain, so members of one group can
        // end with different gains.
        plan.gainDb = groupGainDb + member->userOffsetDb;
        plan.gainLinear = linearFromDb(plan.gainDb);
        plan.clamped = clamped;
        plan.pulledBack = pulledBack;
        // The offset is added after the limits; only the ceiling is tested against it.
        if (std::fabs(member->userOffsetDb) > static_cast<double>(kLevelEqualityToleranceDb) && peak > 0.0 &&
            limits.enforceCeiling && plan.gainLinear > limits.ceiling / peak)
        {
            // This branch runs only when an offset beyond the level tolerance pushes this member
            // over the ceiling. Its gain then drops to ceiling/peak, still bounded below by the
            // cut.
            plan.gainLinear = std::max(static_cast<double>(limits.cut), limits.ceiling / peak);
            plan.gainDb = dbFromLinear(plan.gainLinear);
            plan.pulledBack = true;
        }
        plan.predictedPeakDb = dbFromLinear(plan.gainLinear * peak);
        finishPlan(plan, settings);
        writePlanToEntry(*member, plan, label);
        // Every member records the shared group level, which planBatch reset to -100 dB
        // beforehand.
        member->groupLevelDb = level;
    }
}

void planGroups(std::vector<FileEntry>& entries, const AppSettings& settings, const std::string& label)
{
    // Groups in order of first appearance; keys compare exactly, and the empty key is a group too.
    std::vector<std::string> keys;
    for (const auto& entry : entries)
        if (isPlanned(entry, settings) && std::find(keys.begin(), keys.end(), entry.groupKey) == keys.end())
            keys.push_back(entry.groupKey);

    const auto limits = GainLimits::from(settings);
    for (const auto& key : keys)
    {
        std::vector<FileEntry*> members;
        // Members are held as pointers into entries. The vector is not resized while they are in
        // use, so the pointers stay valid.
        for (auto& entry : entries)
            if (isPlanned(entry, settings) && entry.groupKey == key)
                members.push_back(&entry);
        planGroup(members, settings, limits, label);
    }
}

void planTracks(std::vector<FileEntry>& entries, const AppSettings& settings, const std::string& label)
{
    const GainCalculator calculator;
    for (auto& entry : entries)
    {
        if (!isPlanned(entry, settings))
            continue;
        // Entries in any state other than these three keep their state and are not planned.
        if (entry.status != EntryStatus::analyzed && entry.status != EntryStatus::warning &&
            entry.status != EntryStatus::done)
            continue;
        LevelMeasurement measurement;
        measurement.valid = true;
        measurement.asLufs = settings.isLufsMode();
        (measurement.asLufs ? measurement.lufs : measurement.rmsDb) = entry.measuredLevelDb;
        measurement.peakDb = entry.measuredPeakDb;
        measurement.peak = linearFromDb(entry.measuredPeakDb);
        // In track mode the offset moves the target, so the limits apply to the sum.
        const auto plan = calculator.planForTarget(
            measurement, settings, static_cast<double>(settings.currentTarget()) + entry.userOffsetDb);
        writePlanToEntry(entry, plan, label);
    }
}

} // namespace

void GainCalculator::planBatch(std::vector<FileEntry>& entries, const AppSettings& settings)
{
    const std::string label = settings.targetLabel();
    for (auto& entry : entries)
    {
        if (!isEligible(entry, settings))
            continue;
        // The group level is reset for every eligible entry, so entries planned per track, or
        // excluded ones, show -100 dB.
        entry.groupLevelDb = -100.0;
        // Excluded entries get skipped status and zero gain. The others drop any stale skipped,
        // processing or done state before planning.
        if (entry.excluded)
            markExcluded(entry, label);
        else if (entry.status == EntryStatus::skipped || entry.status == EntryStatus::processing ||
                 entry.status == EntryStatus::done)
            entry.status = EntryStatus::analyzed;
    }

    // Group mode gives one gain per group key. Any other mode plans each entry on its own.
    if (settings.gainMode == GainMode::group)
        planGroups(entries, settings, label);
    else
        planTracks(entries, settings, label);
}

} // namespace quorvale
