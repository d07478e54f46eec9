/*
 * Builds the log file's place and its records on top of the platform's file operations. path picks
 * the base folder through baseDir, then adds and creates the Brisdal folder. appendRecord stamps a
 * message with the local time of now and passes the finished line to appendOnce as one write.
 */
#include "platform/logfile.h"

#include <cstdio>

namespace brisdal::toolkit::logfile {

std::string baseDir(std::string_view localAppData, const std::function<std::string()>& cacheDir,
                    const std::function<std::string()>& tmpDir) {
    if (!localAppData.empty()) return std::string(localAppData);
    std::string c = cacheDir ? cacheDir() : std::string();
    if (!c.empty()) return c;
    return tmpDir ? tmpDir() : std::string();
}

std::string path() {
    std::string dir = join(baseDir(env("LOCALAPPDATA"), userCacheDir, tempDir), "Brisdal");
    (void)makeDirs(dir);
    return join(dir, "log.txt");
}

std::string stamp(std::time_t t) {
    std::tm tm{};
    // A time that cannot be converted still gives a stamp of the same 19-character form.
    if (!localTime(t, tm)) return "0000-00-00 00:00:00";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

bool appendRecord(std::string_view message) { return appendOnce(path(), record(std::time(nullptr), message)); }

std::string record(std::time_t t, std::string_view message) {
    std::string out = stamp(t);
    out.reserve(out.size() + message.size() + 2);
    out += ' ';
    out += message;
    out += '\n';
    return out;
}

}  // namespace brisdal::toolkit::logfile
