#pragma once

#include <cstdint>

namespace quorvale
{

// The colours of the native surfaces around and over the page (ARGB). A default palette is the
// light one; dark() answers the dark one.
struct NeoPalette
{
    std::uint32_t background = 0xFFE0E5ECu;
    std::uint32_t foreground = 0xFF3D4852u;
    std::uint32_t mutedForeground = 0xFF6B7280u;
    std::uint32_t accent = 0xFF6C63FFu;
    std::uint32_t surface = 0xFFE9EDF2u;
    std::uint32_t scrim = 0xD0A0AAB8u;

    static NeoPalette dark()
    {
        return NeoPalette{0xFF141820u, 0xFF4ADE80u, 0xFF949BABu, 0xFF22C55Eu, 0xFF283038u, 0xBE141820u};
    }
    friend bool operator==(const NeoPalette&, const NeoPalette&) = default;
};

} // namespace quorvale
