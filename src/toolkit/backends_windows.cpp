/*
 * Keeps a process-wide list of back-end initialisers and their priorities, guarded by one mutex,
 * and turns it into gpuAPI entries for one surface. Each entry's initializer builds into a fresh
 * renderer, and only on success moves it into the caller's renderer and hands back its gpu
 * context.
 */
#include <algorithm>
#include <mutex>

#include "toolkit/app.h"

namespace brisdal::toolkit {

namespace {
struct entry {
    int priority;
    backEndInit init;
};
std::mutex& regMu() {
    static std::mutex mu;
    return mu;
}
std::vector<entry>& registry() {
    static std::vector<entry> list;
    return list;
}
}  // namespace

void registerBackEnd(int priority, backEndInit init) {
    std::lock_guard<std::mutex> lock(regMu());
    registry().push_back({priority, std::move(init)});
}

std::vector<gpuAPI> backEndsFor(const surface& s, renderer& r) {
    std::lock_guard<std::mutex> lock(regMu());
    std::vector<gpuAPI> out;
    for (const entry& e : registry()) {
        backEndInit init = e.init;
        // The surface is copied into the closure, but the renderer is captured by reference, so r
        // must outlive every returned initializer.
        out.push_back({e.priority, [init, s, &r](gpuContext& c) {
                           renderer fresh;
                           Error err = init(s, fresh);
                           if (err.ok()) {
                               r = std::move(fresh);
                               c = r.gpu;
                           }
                           return err;
                       }});
    }
    return out;
}

}  // namespace brisdal::toolkit
