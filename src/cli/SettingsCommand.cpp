// quorvale-cli settings: shows the user's saved settings as the application reads them.
#include "Commands.h"
#include "model/SettingsStore.h"

#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace quorvale::cli
{
namespace
{
// json selects JSON output; file, when set, is read instead of the user's settings file.
struct SettingsOptions
{
    bool json = false;
    std::string file;
};

// Enums are written by name, not by number, and the keys keep this order because ordered_json
// preserves insertion order. The same object feeds both the JSON output and the plain listing.
nlohmann::ordered_json toJson(const AppSettings& s)
{
    nlohmann::ordered_json j;
    j["targetMode"] = targetModeName(s.targetMode);
    j["targetRmsDbfs"] = s.targetRmsDbfs;
    j["targetLufs"] = s.targetLufs;
    j["detentSlotsRms"] = s.detentSlotsRms;
    j["detentSlotsLufs"] = s.detentSlotsLufs;
    j["customTargetsRms"] = s.customTargetsRms;
    j["customTargetsLufs"] = s.customTargetsLufs;
    j["maxGainUpDb"] = s.maxGainUpDb;
    j["maxGainDownDb"] = s.maxGainDownDb;
    j["silenceThresholdDbfs"] = s.silenceThresholdDbfs;
    j["namingMode"] = namingModeName(s.namingMode);
    j["useTruePeakForWarning"] = s.useTruePeakForWarning;
    j["enforcePeakCeiling"] = s.enforcePeakCeiling;
    j["peakCeilingDb"] = s.peakCeilingDb;
    j["ditherOnExport"] = s.ditherOnExport;
    j["keepMetadata"] = s.keepMetadata;
    j["processedToleranceDb"] = s.processedToleranceDb;
    j["gainMode"] = gainModeName(s.gainMode);
    j["exportVerify"] = exportVerifyName(s.exportVerify);
    j["exportFormat"] = exportFormatName(s.exportFormat);
    j["exportBitDepth"] = exportBitDepthName(s.exportBitDepth);
    j["outputDirectory"] = s.outputDirectory.string();
    j["uiTheme"] = uiThemeName(s.uiTheme);
    j["followSystemTheme"] = s.followSystemTheme;
    j["uiLanguage"] = uiLanguageName(s.uiLanguage);
    return j;
}
} // namespace

void registerSettingsCommand(CLI::App& app, CommandRegistry& registry)
{
    auto options = std::make_shared<SettingsOptions>();
    auto* cmd = app.add_subcommand("settings", "Show the saved settings (read-only)");
    cmd->add_flag("--json", options->json, "Print JSON");
    cmd->add_option("--settings-file", options->file, "Read this settings file instead of the user's");
    cmd->callback(
        [options, &registry]
        {
            registry.action = [options]
            {
                // An empty file option means the current user's store.
                const auto store = options->file.empty() ? SettingsStore::forCurrentUser()
                                                         : SettingsStore(options->file, {});
                // Reading never writes: the legacy copy happens only when the real file is missing.
                const auto settings = store.load();
                const auto j = toJson(settings);
                if (options->json)
                {
                    // dump(2) indents by two spaces, and puts adds the final newline.
                    std::puts(j.dump(2).c_str());
                    return 0;
                }
                std::printf("Settings file: %s\n", store.file().c_str());
                // Plain mode prints the file path, then one setting per line with the key padded
                // to 22 characters. Strings print bare, while numbers, booleans and arrays print
                // as their JSON text, so quotes appear only inside arrays.
                for (const auto& [key, value] : j.items())
                    std::printf("  %-22s %s\n", key.c_str(),
                                value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
                return 0;
            };
        });
}

} // namespace quorvale::cli
