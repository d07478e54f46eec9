#include "pipeline/progress.h"

#include <algorithm>

namespace brisdal::clean {

void FileProgress::copied(size_t place, uint64_t done, uint64_t size) {
    if (size == 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    // A file whose result is told already counts whole.
    if (place <= told_) return;
    double& share = copying_[place];
    share = std::max(share, std::min(1.0, double(done) / double(size)));
    tellLocked();
}

void FileProgress::told(size_t told) {
    std::lock_guard<std::mutex> lock(mu_);
    told_ = std::max(told_, told);
    copying_.erase(copying_.begin(), copying_.upper_bound(told_));
    tellLocked();
}

double FileProgress::files() const {
    std::lock_guard<std::mutex> lock(mu_);
    return filesLocked();
}

double FileProgress::filesLocked() const {
    double f = double(told_);
    for (const auto& [place, share] : copying_) f += share;
    return f;
}

// Told under the lock, so that values reach the sink in the order they were
// counted; a file done copying and then told keeps the value where it was.
void FileProgress::tellLocked() {
    const double f = filesLocked();
    if (f <= shown_) return;
    shown_ = f;
    if (tell_) tell_(f);
}

}  // namespace brisdal::clean
