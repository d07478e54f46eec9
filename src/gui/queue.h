#pragma once
// The batches of paths waiting for the worker: pushed by the pickers, the
// drop hook and the start-up, taken one at a time by the worker.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace brisdal::gui {

// Batches of paths waiting for the worker, oldest first.
struct pathQueue {
    std::mutex mu;
    std::condition_variable cond;
    std::deque<std::vector<std::string>> q;

    void push(const std::vector<std::string>& paths);
    // Waits while empty; the flag is always true.
    std::pair<std::vector<std::string>, bool> pop();
};

}  // namespace brisdal::gui
