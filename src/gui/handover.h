#pragma once
// One window per user session: a second start hands its paths to the window
// that is open (WM_COPYDATA) and ends. The paths travel as UTF-16, each with
// its terminating null, under a tag of their own.
#include <cstdint>
#include <string>
#include <vector>

namespace brisdal::gui {

inline constexpr uint64_t handOverTag = 0x42726973'64616C31ull;  // "Brisdal1"

std::u16string encodeHandOver(const std::vector<std::string>& paths);
// The paths of a hand-over; an unterminated last path is kept, empty ones
// are dropped.
std::vector<std::string> decodeHandOver(const void* data, size_t bytes);

}  // namespace brisdal::gui
