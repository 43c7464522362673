#pragma once

#include "Json.h"

#include <cstddef>
#include <string>

namespace quorvale::bridge
{

// Reads the arguments of a native call the way every native function does: a missing argument takes
// the given default; a string argument is the value's text (a number arrives as its text, a boolean
// as "1" or "0"); a number argument reads a string's leading number; an entry index is the leading
// decimal integer of the text, as atoi reads it ("3", 3 and "3.9" give 3; "x" gives 0).
class NativeArguments
{
public:
    explicit NativeArguments(const Json& arguments) : args(arguments) {}

    std::size_t size() const { return args.is_array() ? args.size() : 0; }
    bool has(std::size_t index) const { return index < size(); }
    const Json& at(std::size_t index) const;

    // Text form: strings as they are, integers in decimal, other numbers in their shortest exact form
    // ("3.9", "-18.0"), booleans "1"/"0", anything else "".
    std::string string(std::size_t index, const std::string& fallback = {}) const;
    // Numbers as they are, booleans 1/0, strings by their leading number (0 without one), else 0.
    double number(std::size_t index, double fallback = 0.0) const;
    // Booleans as they are, numbers when not 0, strings when their leading integer is not 0 or they
    // read "true" or "yes" (case ignored), arrays and objects true, null false.
    bool boolean(std::size_t index, bool fallback = false) const;
    // The leading integer of the text form; `fallback` when missing.
    int index(std::size_t position, int fallback = 0) const;

private:
    const Json& args;
};

} // namespace quorvale::bridge
