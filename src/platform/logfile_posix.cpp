/*
 * Carries out the log file's system side with POSIX calls. It reads environment variables for the
 * base folder and creates folders one prefix at a time with mode 0700. Append, size, remove and
 * rename each act on single paths, and each reports only success or failure.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

#include "platform/logfile.h"

namespace brisdal::toolkit::logfile {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string userCacheDir() {
    std::string x = env("XDG_CACHE_HOME");
    if (!x.empty()) return x;
    std::string home = env("HOME");
    // With neither XDG_CACHE_HOME nor HOME set, the result is empty, so baseDir falls through to
    // tempDir.
    return home.empty() ? std::string() : home + "/.cache";
}

std::string tempDir() {
    std::string t = env("TMPDIR");
    return t.empty() ? std::string("/tmp") : t;
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

bool makeDirs(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        // Each '/' ends a prefix to create, and i == size takes the whole path. Starting at 1
        // skips the empty prefix of an absolute path, so "/a/b" creates "/a" and then "/a/b".
        if (i < dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        // A prefix that already exists is not an error; the stat below decides whether the whole
        // path ended up a folder.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool appendOnce(const std::string& file, std::string_view data) {
    // O_APPEND places each write at the current end of the file, so a record never lands over one
    // appended by another writer.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ssize_t n = write(fd, data.data(), data.size());
    close(fd);
    return n == static_cast<ssize_t>(data.size());
}

int64_t fileSize(const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool removeFile(const std::string& file) { return unlink(file.c_str()) == 0; }

bool renameFile(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool localTime(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

}  // namespace brisdal::toolkit::logfile
