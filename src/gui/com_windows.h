#pragma once
// COM interfaces as the window's shell calls hold them: released on every
// way out of the scope.
namespace brisdal::gui {

template <typename T>
struct comPtr {
    T* p = nullptr;
    comPtr() = default;
    comPtr(const comPtr&) = delete;
    comPtr& operator=(const comPtr&) = delete;
    ~comPtr() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

}  // namespace brisdal::gui
