#pragma once
// Name and version: the window's title and the head of the log's start-up
// record, which support reads first. The version is the build's own.

namespace brisdal::gui {

inline constexpr const char* windowTitle = "Brisdal " BRISDAL_VERSION;

}  // namespace brisdal::gui
