/*
 * Builds the JavaScript snippets the native side runs in the page: hook calls, delivery of
 * protocol messages, and the boot script injected ahead of the page. Each call is guarded by a
 * typeof or presence check, so a page that lacks the target does nothing. A hook name selects one
 * of two fixed templates or falls through to a generic window[name] call.
 */
#include "PageScripts.h"

#include "EmbeddedScripts.h"

#include <fmt/format.h>

namespace quorvale::bridge
{
namespace
{
// A non-object payload, a missing key or a non-number value all read as 0, so the metrics script
// always gets four numbers. A float is converted to int, so 12.7 gives 12.
int intProperty(const Json& object, const char* key)
{
    if (!object.is_object())
        return 0;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return 0;
    return it->get<int>();
}
} // namespace

std::string updatePromptScript(const Json& payload)
{
    // Indented by two spaces, so the argument spans several lines inside the call.
    return "if (typeof presentUpdatePrompt === 'function') presentUpdatePrompt(" + toJsonText(payload, 2) +
           ");";
}

std::string chromeMetricsScript(int titleBarInset, int windowChromeHeight, int workAreaWidth,
                                int workAreaHeight)
{
    // Doubled braces are literal braces in fmt, while each single {} takes the next of the four
    // numbers in order.
    return fmt::format("\nif (typeof window.__quorvaleApplyNativeChromeMetrics === 'function') {{\n"
                       "  window.__quorvaleApplyNativeChromeMetrics({{\n"
                       "    titleBarInset: {},\n"
                       "    windowChromeHeight: {},\n"
                       "    workAreaWidth: {},\n"
                       "    workAreaHeight: {}\n"
                       "  }});\n"
                       "}}\n",
                       titleBarInset, windowChromeHeight, workAreaWidth, workAreaHeight);
}

std::string pageHookScript(std::string_view hookName, const Json& payload)
{
    if (hookName == kUpdatePromptHook)
        return updatePromptScript(payload);
    if (hookName == kChromeMetricsHook)
        return chromeMetricsScript(
            intProperty(payload, "titleBarInset"), intProperty(payload, "windowChromeHeight"),
            intProperty(payload, "workAreaWidth"), intProperty(payload, "workAreaHeight"));
    // The hook name is written as a JSON string literal, so a quote or backslash in it stays
    // inside the bracket lookup.
    const std::string name = toJsonText(Json(std::string(hookName)));
    return "if (typeof window[" + name + "] === 'function') window[" + name + "](" + toJsonText(payload) +
           ");";
}

std::string pageMessageScript(const Json& message)
{
    return pageMessageScriptForText(toJsonText(message));
}

std::string pageMessageScriptForText(std::string_view messageJson)
{
    // No JSON is built or checked here. The text is appended as it is, so it must already be one
    // valid JSON value.
    static constexpr std::string_view head = "if (window.__QUORVALE__) window.__QUORVALE__.__receive(";
    std::string script;
    script.reserve(head.size() + messageJson.size() + 2);
    script.append(head).append(messageJson).append(");");
    return script;
}

std::string bootScript(const Json& initialisationData)
{
    Json boot = Json::object();
    boot["initialisationData"] = initialisationData;
    // This is the one snippet here written with toScriptSafeJson instead of toJsonText.
    return "window.__QUORVALE_BOOT__ = " + toScriptSafeJson(boot) + ";\n";
}

std::string webViewUserScript(const Json& initialisationData)
{
    std::string script = bootScript(initialisationData);
    // Boot data is written ahead of the three scripts. Each part ends with a newline so that the
    // last line of one cannot run into the first line of the next.
    for (const auto part :
         {scripts::backendWebkitScript(), scripts::pageApiScript(), scripts::nativeEmbedScript()})
    {
        script += part;
        script += '\n';
    }
    return script;
}

} // namespace quorvale::bridge
