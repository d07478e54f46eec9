#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/text.h"
#include "gui/log.h"
#include "toolkit/logfile.h"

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

std::string vtext(const Error& e) { return e.ok() ? std::string(noValue) : e.text(); }

void Logf(const char* fmt, ...) {
    // Rotation and the write are one step under the lock, so no record lands
    // in a file that is just being moved aside.
    std::lock_guard<std::mutex> lock(logMu());
    try {
        std::string path = LogPath();
        rotateLog(path);
        va_list ap;
        va_start(ap, fmt);
        std::string msg = vformat(fmt, ap);
        va_end(ap);
        (void)lf::appendOnce(path, lf::record(std::time(nullptr), msg));
    } catch (...) {
        // Logging never stops the program; a lost record is all that happens.
    }
}

}  // namespace brisdal::gui
