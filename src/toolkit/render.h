#pragma once
// The toolkit's GPU back ends and the Direct3D 11 window context.
//
// Everything that decides (driver order and names, the fallback sequence and
// its notes, the mapping of presentation status codes, the resize rule) is
// written over `d3d11Device`, a table of the few Direct3D 11 / DXGI calls it
// makes. The Windows side fills that table with the real calls
// (d3d11_windows.cpp); tests fill it with a simulated device.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace brisdal::toolkit {

// Direct3D driver types as the platform numbers them.
inline constexpr int driverHardware = 1;  // D3D_DRIVER_TYPE_HARDWARE
inline constexpr int driverWARP = 5;      // D3D_DRIVER_TYPE_WARP

struct driverOrder {
    int first = driverWARP;
    int second = driverHardware;
};

// "d3d", "gpu" or "hardware" (any case, blanks around ignored) put the GPU
// first; anything else, unset included, puts the software rasteriser first.
driverOrder brisdalDriverOrder(std::string_view renderEnv);
std::string brisdalDriverName(int driverType);

// Appends one record to the diagnostic log without the program's log lock and
// without rotation. "%s", "%d" and "%#x" as in printf; errors are passed as
// their text. Never fails visibly.
void brisdalNote(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The shared device-lost error ("GPU device lost").
extern const ErrorKind errDeviceLost;

// Status codes of presentation and buffer resizing.
inline constexpr uint32_t statusOccluded = 0x087A0001;       // DXGI_STATUS_OCCLUDED
inline constexpr uint32_t errWasStillDrawing = 0x887A000A;   // DXGI_ERROR_WAS_STILL_DRAWING
inline constexpr uint32_t errDeviceRemoved = 0x887A0005;     // DXGI_ERROR_DEVICE_REMOVED
inline constexpr uint32_t errDeviceReset = 0x887A0007;       // DXGI_ERROR_DEVICE_RESET
inline constexpr uint32_t errDDIDeviceRemoved = 0x88760870;  // D3DDDIERR_DEVICEREMOVED

// A failed device call: "<operation>: 0x<code>".
Error deviceError(std::string_view operation, uint32_t code);
// True for a status code that reports failure (high bit set).
inline bool failedStatus(uint32_t code) { return (code & 0x80000000u) != 0; }
// The outcome of a Present or ResizeBuffers status: no error for success, an
// occluded window or a frame still being drawn; errDeviceLost for the three
// device-removal codes; otherwise the device-layer error.
Error presentOutcome(std::string_view operation, uint32_t code);

// The swap chain as it is created (the fields of DXGI_SWAP_CHAIN_DESC).
struct swapChainDesc {
    uint32_t width = 0, height = 0;  // 0: the window's client size
    uint32_t refreshNumerator = 0, refreshDenominator = 0;
    uint32_t format = 29;  // DXGI_FORMAT_R8G8B8A8_UNORM_SRGB
    uint32_t scanlineOrdering = 0, scaling = 0;
    uint32_t sampleCount = 1, sampleQuality = 0;
    uint32_t bufferUsage = 0x20;  // DXGI_USAGE_RENDER_TARGET_OUTPUT
    uint32_t bufferCount = 1;
    uintptr_t outputWindow = 0;
    bool windowed = true;
    uint32_t swapEffect = 0;  // DXGI_SWAP_EFFECT_DISCARD
    uint32_t flags = 0;
};
swapChainDesc brisdalSwapChainDesc(uintptr_t hwnd);

// The Direct3D 11 / DXGI calls used here. Objects are opaque pointers, each
// holding one reference that `release` gives back. Calls give the HRESULT.
struct d3d11Device {
    // D3D11CreateDevice: default adapter, the driver type, no software module,
    // flags 0, default feature levels, SDK version 7.
    std::function<uint32_t(int driverType, void** device, void** context)> createDevice;
    std::function<uint32_t(void* device, void** dxgiDevice)> queryDXGIDevice;  // IUnknown::QueryInterface
    std::function<uint32_t(void* dxgiDevice, void** adapter)> getAdapter;      // IDXGIDevice::GetAdapter
    std::function<uint32_t(void* adapter, void** factory)> getFactory;         // IDXGIObject::GetParent
    std::function<uint32_t(void* factory, void* device, const swapChainDesc&, void** swapChain)> createSwapChain;
    std::function<uint32_t(void* swapChain, uint32_t syncInterval, uint32_t flags)> present;
    // ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0)
    std::function<uint32_t(void* swapChain)> resizeBuffers;
    std::function<uint32_t(void* swapChain, void** texture)> getBuffer;  // buffer 0 as ID3D11Texture2D
    std::function<uint32_t(void* device, void* texture, void** view)> createRenderTargetView;
    std::function<void(void* context, void* view)> setRenderTarget;  // OMSetRenderTargets(1, &view, nullptr)
    std::function<void(void* object)> release;
};

// The toolkit window as the context sees it.
struct d3d11Window {
    uintptr_t hwnd = 0;
    std::function<std::pair<int, int>()> clientSize;  // pixels
};

struct d3d11Context {
    d3d11Window win;
    const d3d11Device* ops = nullptr;
    void* dev = nullptr;
    void* ctx = nullptr;
    void* swchain = nullptr;
    void* renderTarget = nullptr;
    int width = 0, height = 0;

    d3d11Context() = default;
    d3d11Context(const d3d11Context&) = delete;
    d3d11Context& operator=(const d3d11Context&) = delete;
    ~d3d11Context() { Release(); }

    void* API() const { return dev; }
    void Lock();
    Error Present();
    Error Refresh();
    void Release();
    void* RenderTarget() const { return renderTarget; }
    void Unlock() {}
};

struct d3d11Made {
    std::unique_ptr<d3d11Context> ctx;
    Error err;
};
// One driver type: device, swap chain, "ready" note.
d3d11Made newD3D11Device(const d3d11Device& ops, const d3d11Window& win, int driverType);
// Both driver types in the order BRISDAL_RENDER asks for.
d3d11Made newD3D11Context(const d3d11Device& ops, const d3d11Window& win);

// The toolkit's context interface, whatever the back end.
struct gpuContext {
    std::string api;  // "d3d11" or "opengl"
    std::function<void*()> API;
    std::function<void()> Lock;
    std::function<Error()> Present;
    std::function<Error()> Refresh;
    std::function<void()> Release;
    std::function<void*()> RenderTarget;
    std::function<void()> Unlock;
};
gpuContext wrapD3D11(std::shared_ptr<d3d11Context> c);

// One entry of the back-end list; tried in ascending priority.
struct gpuAPI {
    int priority = 0;
    std::function<Error(gpuContext& out)> initializer;
};
// The first back end that starts gives the context; when none does, the error
// names every failure ("NewContext: failed to create a GPU device, tried: ...").
Error newContext(std::vector<gpuAPI> apis, gpuContext& out);

// One frame through a context: Refresh, Lock, draw, Present, Unlock.
enum class frameOutcome {
    shown,     // drawn and presented (or dropped by the system without error)
    recreate,  // the device was lost while refreshing: make a new context now
    fail,      // any other error: the window ends with it
};
struct frameResult {
    frameOutcome outcome = frameOutcome::shown;
    Error err;
};
frameResult drawFrame(gpuContext& c, const std::function<void(void* renderTarget)>& draw);

}  // namespace brisdal::toolkit
