// The floor for a batch of durable copies: what any tool that writes each
// file safely has to spend, with no parsing at all. Each file is read whole,
// written to a scratch file next to it, flushed to disk, renamed to its copy
// name, and the folder is flushed so the rename survives a power cut: the
// same steps, in the same order, as a cleaned copy is saved.
//
// With --jobs N, N threads take the files one after another from the list,
// each doing the same steps for its file: the floor for a tool that has
// several durable copies in flight.
//
// With --no-flush, the same steps without either flush: what the same copies
// cost when the system may keep them in memory for as long as it likes, as
// the tools that do not flush leave them.
// Usage: durable_copy [--jobs N] [--no-flush] <file-or-folder>...   (folders: their files, not recursive)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

static bool flush = true;

static bool copyOne(const fs::path& in) {
    int fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    std::vector<char> buf;
    bool ok = fstat(fd, &st) == 0;
    if (ok) buf.resize(size_t(st.st_size));
    for (size_t got = 0; ok && got < buf.size();) {
        ssize_t n = read(fd, buf.data() + got, buf.size() - got);
        ok = n > 0;
        got += ok ? size_t(n) : 0;
    }
    close(fd);
    const fs::path target = in.parent_path() / (in.stem().string() + "_copy" + in.extension().string());
    const std::string scratch = target.string() + ".tmp";
    fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!ok || fd < 0) return false;
    for (size_t done = 0; ok && done < buf.size();) {
        ssize_t n = write(fd, buf.data() + done, buf.size() - done);
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    ok = (!flush || fsync(fd) == 0) && ok;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(scratch.c_str(), target.c_str()) == 0;
    if (!flush) return ok;
    const std::string dir = in.has_parent_path() ? in.parent_path().string() : ".";
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ok = fsync(dfd) == 0 && ok;
        close(dfd);
    }
    return ok;
}

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    int jobs = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            jobs = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--no-flush") == 0) {
            flush = false;
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            for (const auto& e : fs::directory_iterator(argv[i], ec))
                if (e.is_regular_file(ec)) files.push_back(e.path());
        } else {
            files.emplace_back(argv[i]);
        }
    }
    std::sort(files.begin(), files.end());  // name order, as the cleaner goes
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < files.size();) {
            if (!copyOne(files[i])) {
                std::fprintf(stderr, "durable_copy: %s failed\n", files[i].c_str());
                ++failed;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int j = 1; j < jobs; ++j) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    return failed ? 1 : 0;
}
