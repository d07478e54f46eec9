#pragma once
// What the window asks of Explorer: showing a file selected in its folder,
// and Brisdal's entry in the "Senden an" menu, a shortcut in the user's own
// SendTo folder (no registry key, nothing outside the profile). Windows only
// (shell_windows.cpp).
#include <string>

namespace brisdal::gui {

// Opens the file's folder in Explorer with the file selected, on a thread of
// its own; the call and its outcome go to the log.
void revealFile(const std::string& path);

// The shortcut's path in the SendTo folder; empty when the folder is unknown.
std::string sendToLink();
bool sendToPresent();
// Makes (or renews) the shortcut to this exe where it is now; false on failure.
bool addSendTo();
// Removes it; true when it is gone.
bool removeSendTo();
// At start: a shortcut that points elsewhere (the exe was moved) is made
// anew to point here.
void renewSendTo();

}  // namespace brisdal::gui
