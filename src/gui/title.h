#pragma once
// Name and version: the window's title and the head of the log's start-up
// record, which support reads first.

namespace brisdal::gui {

inline constexpr const char* windowTitle = "Brisdal 1.1.2";

}  // namespace brisdal::gui
