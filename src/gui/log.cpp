#include "gui/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/text.h"
#include "gui/title.h"
#include "platform/logfile.h"

namespace brisdal::gui {

namespace lf = toolkit::logfile;

namespace {
std::mutex& logMu() {
    static std::mutex mu;
    return mu;
}
}  // namespace

std::string LogPath() { return lf::path(); }

void rotateLog(const std::string& path) {
    int64_t size = lf::fileSize(path);
    if (size < logRotateSize) return;  // also when there is no file yet (-1)
    std::string old = path + ".old";
    (void)lf::removeFile(old);
    (void)lf::renameFile(path, old);
}

void Logf(const char* fmt, ...) {
    // Rotation and the write are one step under the lock, so no record lands
    // in a file that is just being moved aside.
    std::lock_guard<std::mutex> lock(logMu());
    try {
        rotateLog(LogPath());
        va_list ap;
        va_start(ap, fmt);
        std::string msg = vformat(fmt, ap);
        va_end(ap);
        (void)lf::appendRecord(msg);
    } catch (...) {
        // Logging never stops the program; a lost record is all that happens.
    }
}

std::string quote(std::string_view s) {
    std::string escaped;
    for (char c : s) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return '"' + oneLine(escaped) + '"';
}

std::string startupLine(size_t pathCount, std::string_view render) {
    return std::string(windowTitle) + " start os=windows arch=amd64 args=" + std::to_string(pathCount) +
           " render=" + quote(render);
}

}  // namespace brisdal::gui
