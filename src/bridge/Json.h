#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quorvale::bridge
{

// Every document the bridge builds keeps its keys in the order they were added.
using Json = nlohmann::ordered_json;

// JSON text of `value` that never throws: text that is not valid UTF-8 (file names on Linux are
// bytes) is sent with U+FFFD in place of the broken sequences. `indent` < 0 gives one line;
// otherwise the multi-line form with that many spaces per level.
std::string toJsonText(const Json& value, int indent = -1);

// JSON text that is also safe inside an HTML <script> element and in any JavaScript source:
// "<", ">", "&", U+2028 and U+2029 are written as \u escapes.
std::string toScriptSafeJson(const Json& value);

} // namespace quorvale::bridge
