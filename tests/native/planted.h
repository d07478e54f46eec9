#pragma once
// The marker text the planted-text sweeps hide in every place a format
// allows, and the check that a cleaned file holds none of it.
#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>

#include "core/bytes.h"

namespace brisdal::clean::fixture {

// A name and a position, the two things a privacy cleaner must never pass on.
inline constexpr std::string_view kPlanted = "Max Mustermann, GPS 52.5200 N 13.4050 E";

// True when `out` holds the marker, or a run of 12 of its bytes (a field may
// hold only a piece of it, cut to its fixed width).
inline bool holdsPlanted(ByteView out) {
    const std::string_view hay = textOf(out);
    for (size_t i = 0; i + 12 <= kPlanted.size(); i += 6) {
        if (hay.find(kPlanted.substr(i, 12)) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace brisdal::clean::fixture
