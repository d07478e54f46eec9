/*
 * A mutex-guarded deque of path batches paired with a condition variable. push copies a batch in
 * under the lock and wakes one waiter. pop blocks until a batch exists and takes the oldest.
 */
#include "gui/queue.h"

namespace brisdal::gui {

void pathQueue::push(const std::vector<std::string>& paths) {
    std::vector<std::string> batch(paths);
    {
        std::lock_guard<std::mutex> lock(mu);
        q.push_back(std::move(batch));
    }
    // Notified after the lock is released, so the woken worker does not block on the mutex at
    // once.
    cond.notify_one();
}

std::vector<std::string> pathQueue::pop() {
    std::unique_lock<std::mutex> lock(mu);
    cond.wait(lock, [this] { return !q.empty(); });
    std::vector<std::string> batch = std::move(q.front());
    q.pop_front();
    return batch;
}

}  // namespace brisdal::gui
