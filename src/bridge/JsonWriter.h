#pragma once

#include "Json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvale::bridge
{

// Appends JSON text to a string as values are handed to it, so a large document (the state of ten
// thousand entries) is written without first being built as a tree. The text is exactly what the JSON
// library's one-line form writes for the same values, with text that is not valid UTF-8 written with
// U+FFFD in place of the broken sequences; commas are placed by the writer. Not thread-safe.
class JsonWriter
{
public:
    explicit JsonWriter(std::string& target) : out(target) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // The next member's key. Keys are this program's own names: they are written as they are, so they
    // must need no escaping. Inline: a document of ten thousand entries has a quarter million keys.
    void key(std::string_view name)
    {
        separate();
        out.push_back('"');
        out.append(name);
        out.append("\":", 2);
        first = true;
    }

    void string(std::string_view utf8);
    // Not finite: null, as the library writes it.
    void number(double value);
    void integer(std::int64_t value);
    void boolean(bool value);
    void null();
    // Any tree, written as the library would.
    void value(const Json& tree);
    // Text that is already one JSON value.
    void raw(std::string_view json);
    // A string whose characters need no escaping (Base64, digits, own words), written as it is; the
    // caller writes its characters into `out` between the two calls.
    void beginPlainString();
    void endPlainString();
    std::string& text() { return out; }

private:
    void separate()
    {
        if (!first)
            out.push_back(',');
        first = false;
    }

    std::string& out;
    bool first = true; // no comma before the next value (start of a container, or right after a key)
};

} // namespace quorvale::bridge
