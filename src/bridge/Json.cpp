#include "Json.h"

#include "JsonWriter.h"

namespace quorvale::bridge
{

std::string toJsonText(const Json& value, int indent)
{
    if (indent >= 0)
        return value.dump(indent, ' ', false, Json::error_handler_t::replace);
    // Every message to the page goes this way; the writer gives the same text in a fraction of the time.
    std::string text;
    JsonWriter(text).value(value);
    return text;
}

std::string toScriptSafeJson(const Json& value)
{
    const std::string plain = toJsonText(value);
    std::string safe;
    safe.reserve(plain.size() + 16);
    for (std::size_t i = 0; i < plain.size(); ++i)
    {
        const char c = plain[i];
        // These characters only occur inside JSON strings, where an escape means the same thing.
        if (c == '<')
            safe += "\\u003c";
        else if (c == '>')
            safe += "\\u003e";
        else if (c == '&')
            safe += "\\u0026";
        else if (c == '\xE2' && i + 2 < plain.size() && plain[i + 1] == '\x80' &&
                 (plain[i + 2] == '\xA8' || plain[i + 2] == '\xA9'))
        {
            safe += plain[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        }
        else
            safe += c;
    }
    return safe;
}

} // namespace quorvale::bridge
