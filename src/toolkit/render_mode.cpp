/*
 * Turns the render preference into a driver order and a driver name, writes notes to the log, and
 * turns Present and ResizeBuffers status codes into errors.
 */
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "core/text.h"
#include "platform/logfile.h"
#include "toolkit/render.h"

namespace brisdal::toolkit {

const ErrorKind errDeviceLost{"GPU device lost"};

// Blanks are trimmed and letters lower-cased first, so " GPU\n" becomes "gpu" and puts hardware
// first.
driverOrder brisdalDriverOrder(std::string_view renderEnv) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!renderEnv.empty() && blank(renderEnv.front())) renderEnv.remove_prefix(1);
    while (!renderEnv.empty() && blank(renderEnv.back())) renderEnv.remove_suffix(1);
    std::string word;
    for (char c : renderEnv) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "d3d" || word == "gpu" || word == "hardware") return {driverHardware, driverWARP};
    return {driverWARP, driverHardware};
}

std::string brisdalDriverName(int driverType) {
    if (driverType == driverHardware) return "hardware";
    if (driverType == driverWARP) return "warp";
    // An unknown type 3 is named "type-3".
    return "type-" + std::to_string(driverType);
}

// The result of appendRecord is discarded, so a note can never report a failure.
void brisdalNote(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    (void)logfile::appendRecord(msg);
}

Error deviceError(std::string_view operation, uint32_t code) {
    char buf[32];
    // "%#x" adds the "0x" prefix, so "Present" and 0x80000001 give "Present: 0x80000001".
    std::snprintf(buf, sizeof buf, ": %#x", static_cast<unsigned>(code));
    return Error::msg(std::string(operation) + buf);
}

Error presentOutcome(std::string_view operation, uint32_t code) {
    switch (code) {
        case statusOccluded:      // nothing visible to draw into
        case errWasStillDrawing:  // the queue is full: drop this frame
            return {};
        case errDeviceRemoved:
        case errDeviceReset:
        case errDDIDeviceRemoved:
            return Error::of(errDeviceLost);
        default:
            // Codes not listed above are errors only when their high bit is set; any other code
            // gives no error.
            return failedStatus(code) ? deviceError(operation, code) : Error{};
    }
}

swapChainDesc brisdalSwapChainDesc(uintptr_t hwnd) {
    swapChainDesc d;
    d.outputWindow = hwnd;
    return d;
}

}  // namespace brisdal::toolkit
