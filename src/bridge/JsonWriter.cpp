#include "JsonWriter.h"

#include <array>
#include <charconv>
#include <cmath>

namespace quorvale::bridge
{
namespace
{
// The length of the valid UTF-8 sequence starting at `p` (a byte of 0x80 or above), 0 when it is not
// one: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t validSequence(const unsigned char* p, const unsigned char* end)
{
    const auto left = static_cast<std::size_t>(end - p);
    const auto cont = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF)
    {
        return i < left && p[i] >= low && p[i] <= high;
    };
    const unsigned char b = p[0];
    if (b >= 0xC2 && b <= 0xDF)
        return cont(1) ? 2 : 0;
    if (b == 0xE0)
        return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return cont(1) && cont(2) ? 3 : 0;
    if (b == 0xED)
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b == 0xF0)
        return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3)
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b == 0xF4)
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// The escape of an ASCII byte inside a JSON string, or nullptr when it stands for itself.
const char* escapeOf(unsigned char c)
{
    static const std::array<std::array<char, 8>, 32> controls = []
    {
        std::array<std::array<char, 8>, 32> table{};
        static const char* hex = "0123456789abcdef";
        for (unsigned i = 0; i < 32; ++i)
            table[i] = {'\\', 'u', '0', '0', hex[i >> 4], hex[i & 15], '\0', '\0'};
        table['\b'] = {'\\', 'b'};
        table['\t'] = {'\\', 't'};
        table['\n'] = {'\\', 'n'};
        table['\f'] = {'\\', 'f'};
        table['\r'] = {'\\', 'r'};
        return table;
    }();
    if (c < 0x20)
        return controls[c].data();
    if (c == '"')
        return "\\\"";
    if (c == '\\')
        return "\\\\";
    return nullptr;
}

// Writes `text` as the body of a JSON string; answers false, having written nothing, when the text is
// not valid UTF-8.
bool writeEscaped(std::string& out, std::string_view text)
{
    const std::size_t mark = out.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto* run = p;
    while (p < end)
    {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\')
        {
            ++p;
            continue;
        }
        if (c >= 0x80)
        {
            const std::size_t n = validSequence(p, end);
            if (n == 0)
            {
                out.resize(mark);
                return false;
            }
            p += n;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        out.append(escapeOf(c));
        run = ++p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
    return true;
}
} // namespace

void JsonWriter::beginObject()
{
    separate();
    out.push_back('{');
    first = true;
}

void JsonWriter::endObject()
{
    out.push_back('}');
    first = false;
}

void JsonWriter::beginArray()
{
    separate();
    out.push_back('[');
    first = true;
}

void JsonWriter::endArray()
{
    out.push_back(']');
    first = false;
}

void JsonWriter::string(std::string_view utf8)
{
    separate();
    out.push_back('"');
    if (!writeEscaped(out, utf8))
    {
        // The library's replacement rules for broken sequences, applied to this string alone.
        const std::string replaced =
            Json(std::string(utf8)).dump(-1, ' ', false, Json::error_handler_t::replace);
        out.append(replaced, 1, replaced.size() - 1);
        return;
    }
    out.push_back('"');
}

void JsonWriter::number(double value)
{
    separate();
    if (!std::isfinite(value))
    {
        out.append("null");
        return;
    }
    // Whole numbers below 10^15 the library writes as their digits and ".0" (zero keeps its sign);
    // written here without its digit search, as they are common (-100.0 for "no level", 0.0).
    if (std::abs(value) < 1e15 && value == std::trunc(value))
    {
        if (value == 0.0)
        {
            out.append(std::signbit(value) ? "-0.0" : "0.0");
            return;
        }
        std::array<char, 24> digits{};
        const auto result =
            std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<std::int64_t>(value));
        out.append(digits.data(), static_cast<std::size_t>(result.ptr - digits.data()));
        out.append(".0", 2);
        return;
    }
    // Otherwise the library's own shortest round-trip form, so numbers read the same as in its text.
    std::array<char, 64> buffer{};
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void JsonWriter::integer(std::int64_t value)
{
    separate();
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
}

void JsonWriter::boolean(bool value)
{
    separate();
    out.append(value ? "true" : "false");
}

void JsonWriter::null()
{
    separate();
    out.append("null");
}

void JsonWriter::raw(std::string_view json)
{
    separate();
    out.append(json);
}

void JsonWriter::beginPlainString()
{
    separate();
    out.push_back('"');
}

void JsonWriter::endPlainString()
{
    out.push_back('"');
}

void JsonWriter::value(const Json& tree)
{
    switch (tree.type())
    {
    case Json::value_t::object:
        beginObject();
        for (const auto& [name, member] : tree.get_ref<const Json::object_t&>())
        {
            // Keys of trees may come from anywhere: escaped like any string.
            string(name);
            out.push_back(':');
            first = true;
            value(member);
        }
        endObject();
        return;
    case Json::value_t::array:
        beginArray();
        for (const auto& element : tree.get_ref<const Json::array_t&>())
            value(element);
        endArray();
        return;
    case Json::value_t::string:
        string(tree.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        boolean(tree.get<bool>());
        return;
    case Json::value_t::number_integer:
        integer(tree.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
    {
        separate();
        std::array<char, 24> buffer{};
        const auto result =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), tree.get<std::uint64_t>());
        out.append(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
        return;
    }
    case Json::value_t::number_float:
        number(tree.get<double>());
        return;
    case Json::value_t::null:
        null();
        return;
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    raw(tree.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace quorvale::bridge
