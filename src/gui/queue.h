#pragma once
// The batches of paths waiting for the worker: pushed by the pickers, the
// drop hook and the start-up, taken one at a time by the worker.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace brisdal::gui {

// Batches of paths waiting for the worker, oldest first.
struct pathQueue {
    std::mutex mu;
    std::condition_variable cond;
    std::deque<std::vector<std::string>> q;

    void push(const std::vector<std::string>& paths);
    // The oldest batch; waits while there is none.
    std::vector<std::string> pop();
};

}  // namespace brisdal::gui
