#pragma once
// How far a batch has got, for a bar that must not stand still while one
// long video is copied.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace brisdal::clean {

// Told how far a batch has got, counted in files: the results told so far
// and, of each file whose copy is under way, the share of its bytes copied
// (2.5: two results told and half of the next file copied). Never less than
// the value told before it; from the threads that copy and the one that
// tells the results.
using ProgressSink = std::function<void(double files)>;

// The count behind a ProgressSink. Files are known by the place their result
// will have among the batch's results (1 for the first), which is the order
// they are told in. Thread-safe.
class FileProgress {
public:
    explicit FileProgress(ProgressSink tell) : tell_(std::move(tell)) {}

    // `done` of the `size` bytes of the file whose result will be the
    // `place`th are copied.
    void copied(size_t place, uint64_t done, uint64_t size);
    // `told` results are told: those files count whole from now on.
    void told(size_t told);
    double files() const;

private:
    double filesLocked() const;
    void tellLocked();

    ProgressSink tell_;
    mutable std::mutex mu_;
    size_t told_ = 0;
    std::map<size_t, double> copying_;  // place -> share copied
    double shown_ = 0;                  // the last value told
};

}  // namespace brisdal::clean
