/*
 * Converts each argument of a native call, held as a JSON array, into the kind the handler asks
 * for. The caller's default is used only when the position lies past the end. An argument that is
 * present but of an unexpected kind gives the type's zero or empty value instead. index() builds
 * on string(), so an index follows the text form: 3.9 becomes "3.9" and then 3.
 */
#include "NativeArguments.h"

#include "model/Text.h"

namespace quorvale::bridge
{

const Json& NativeArguments::at(std::size_t index) const
{
    // Default-constructed, so a null value that every missing position shares, and a reference to
    // it outlives the call.
    static const Json missing;
    return has(index) ? args[index] : missing;
}

std::string NativeArguments::string(std::size_t index, const std::string& fallback) const
{
    if (!has(index))
        return fallback;
    const Json& value = args[index];
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return value.dump();
    if (value.is_number_float())
        return text::formatDoubleRoundTrip(value.get<double>());
    if (value.is_boolean())
        return value.get<bool>() ? "1" : "0";
    // Null, arrays and objects give "" rather than the fallback, because the fallback is only for
    // a missing position.
    return {};
}

double NativeArguments::number(std::size_t index, double fallback) const
{
    if (!has(index))
        return fallback;
    const Json& value = args[index];
    if (value.is_number())
        return value.get<double>();
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string())
        return text::leadingDouble(value.get<std::string>());
    return 0.0;
}

bool NativeArguments::boolean(std::size_t index, bool fallback) const
{
    if (!has(index))
        return fallback;
    const Json& value = args[index];
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string())
    {
        const auto textValue = value.get<std::string>();
        const auto trimmed = text::trim(textValue);
        // A string is true either by its leading integer or by its trimmed word. For example, "7
        // days" is true by its 7, "Yes " by its word, and "no" is false.
        return text::leadingInt(textValue) != 0 || text::equalsIgnoringCase(trimmed, "true") ||
               text::equalsIgnoringCase(trimmed, "yes");
    }
    return value.is_array() || value.is_object();
}

int NativeArguments::index(std::size_t position, int fallback) const
{
    if (!has(position))
        return fallback;
    // Goes through the text form, so the float 3.9 reads as "3.9" and gives 3, and true reads as
    // "1" and gives 1.
    return text::leadingInt(string(position));
}

} // namespace quorvale::bridge
