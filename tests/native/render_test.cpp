// Device selection and presentation over a simulated Direct3D 11 device.
#include "toolkit/render.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace tk = brisdal::toolkit;
namespace fs = std::filesystem;

namespace {

// A device layer whose calls succeed unless told otherwise. Objects are
// numbered tokens; every token handed out must be released exactly once.
struct simDevice {
    // Names an operation that `step` should fail. Its status is returned and no token is made, so
    // a failed step leaves nothing new in `live`.
    std::map<std::string, uint32_t> fail;  // operation -> status to give
    // Keyed by driver type, so one driver can be made to fail while the other still builds a
    // device and a context.
    std::map<int, uint32_t> createFail;    // driver type -> status of D3D11CreateDevice
    // Tokens handed out and not yet released. Tests check its size or emptiness to prove what the
    // code under test still holds.
    std::set<uintptr_t> live;
    std::vector<std::string> calls;
    // Starts at 1 so no token is ever null, which `setRenderTarget` would log as "none".
    uintptr_t nextToken = 1;
    // Returned as they are by `present` and `resizeBuffers`. Tests change them between calls to
    // steer a single frame or refresh.
    uint32_t presentStatus = 0, resizeStatus = 0;
    tk::swapChainDesc lastDesc;
    // The client size the window reports. It is read on each call, so changing it mid-test changes
    // what the next `Refresh` sees.
    std::pair<int, int> client{800, 600};
    tk::d3d11Device ops;

    // Turns the counter into a fake pointer. Each call gives a distinct token and records it as
    // live.
    void* make() {
        void* p = reinterpret_cast<void*>(nextToken++);
        live.insert(reinterpret_cast<uintptr_t>(p));
        return p;
    }
    // Logs the name before checking for failure, so a failing step still shows in `calls`. On
    // failure `*out` is left untouched and no token is made.
    uint32_t step(const std::string& name, void** out) {
        calls.push_back(name);
        if (auto it = fail.find(name); it != fail.end()) return it->second;
        *out = make();
        return 0;
    }

    simDevice() {
        // Logs the driver by name. Type 5 gives "create:warp", which the default-order test
        // expects as the very first call. On success it makes two tokens, device then context.
        ops.createDevice = [this](int type, void** dev, void** ctx) -> uint32_t {
            calls.push_back("create:" + tk::brisdalDriverName(type));
            if (auto it = createFail.find(type); it != createFail.end()) return it->second;
            *dev = make();
            *ctx = make();
            return 0;
        };
        ops.queryDXGIDevice = [this](void*, void** o) { return step("query", o); };
        ops.getAdapter = [this](void*, void** o) { return step("adapter", o); };
        ops.getFactory = [this](void*, void** o) { return step("factory", o); };
        // Copies the description before `step`, so `lastDesc` is filled even when the swapchain
        // step is set to fail.
        ops.createSwapChain = [this](void*, void*, const tk::swapChainDesc& d, void** o) {
            lastDesc = d;
            return step("swapchain", o);
        };
        // Logs interval and flags. After a refresh the presentation test expects "present:0,8".
        ops.present = [this](void*, uint32_t interval, uint32_t flags) {
            calls.push_back("present:" + std::to_string(interval) + "," + std::to_string(flags));
            return presentStatus;
        };
        ops.resizeBuffers = [this](void*) {
            calls.push_back("resize");
            return resizeStatus;
        };
        ops.getBuffer = [this](void*, void** o) { return step("getbuffer", o); };
        ops.createRenderTargetView = [this](void*, void*, void** o) { return step("rtv", o); };
        ops.setRenderTarget = [this](void*, void* v) { calls.push_back(std::string("bind:") + (v ? "view" : "none")); };
        // `erase` returns 1 only for a live token, so releasing one twice, or releasing a pointer
        // never made, fails the test from inside the release call.
        ops.release = [this](void* p) {
            ASSERT_EQ(live.erase(reinterpret_cast<uintptr_t>(p)), 1u) << "released twice or never made";
        };
    }
    // Fixed handle 0x1234, which the default test finds in `lastDesc`. The size callback captures
    // `this`, so it always reads the current `client`.
    tk::d3d11Window window() {
        return {0x1234, [this] { return client; }};
    }
};

// Notes land in the log file under a scratch LOCALAPPDATA.
class RenderTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id keeps concurrent test runs from sharing a folder. Any leftover folder
        // from an earlier run is removed first.
        dir = fs::path(testing::TempDir()) / ("render-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The log lands under this folder, where `notes()` reads it. `BRISDAL_RENDER` is cleared
        // so WARP goes first unless a test sets it.
        setenv("LOCALAPPDATA", dir.c_str(), 1);
        unsetenv("BRISDAL_RENDER");
    }
    void TearDown() override {
        unsetenv("LOCALAPPDATA");
        unsetenv("BRISDAL_RENDER");
        fs::remove_all(dir);
    }
    // The notes without their time stamps.
    std::vector<std::string> notes() {
        std::ifstream in(dir / "Brisdal" / "log.txt");
        std::vector<std::string> out;
        // Drops the first 20 characters of each line, the time stamp. A line of 20 characters or
        // fewer is kept whole.
        for (std::string line; std::getline(in, line);) out.push_back(line.size() > 20 ? line.substr(20) : line);
        return out;
    }
};

// The setting is trimmed and matched without case: "gpu", "d3d" and "hardware" put hardware first.
// Empty text, "hw", "d3d11" and "g pu" with an inner space put WARP first. The second driver is
// always the other one.
TEST(DriverOrder, SettingPicksWhichDriverGoesFirst) {
    struct row {
        const char* setting;
        int first;
    } rows[] = {
        {"", tk::driverWARP},        {"warp", tk::driverWARP},         {"  GPU \t", tk::driverHardware},
        {"D3D", tk::driverHardware}, {"Hardware", tk::driverHardware}, {"gpu", tk::driverHardware},
        {"hw", tk::driverWARP},      {"d3d11", tk::driverWARP},        {"g pu", tk::driverWARP},
    };
    for (const row& r : rows) {
        tk::driverOrder o = tk::brisdalDriverOrder(r.setting);
        EXPECT_EQ(o.first, r.first) << '"' << r.setting << '"';
        EXPECT_EQ(o.second, r.first == tk::driverWARP ? tk::driverHardware : tk::driverWARP) << r.setting;
    }
}

// Only 1 and 5 have names. Any other type prints as "type-" plus the number, so -2 gives
// "type--2".
TEST(DriverOrder, Names) {
    EXPECT_EQ(tk::brisdalDriverName(1), "hardware");
    EXPECT_EQ(tk::brisdalDriverName(5), "warp");
    EXPECT_EQ(tk::brisdalDriverName(3), "type-3");
    EXPECT_EQ(tk::brisdalDriverName(-2), "type--2");
}

// Codes are matched exactly. The success and two non-error statuses give empty text, three codes
// give "GPU device lost", and anything else gives the operation name and the code in lowercase
// hex. The last row differs from the occluded status only in its top bits and still counts as an
// error.
TEST(PresentStatus, TableOfOutcomes) {
    struct row {
        uint32_t code;
        const char* want;  // "" = success
    } rows[] = {
        {0, ""},
        {0x087A0001, ""},                 // occluded: frame not shown
        {0x887A000A, ""},                 // still drawing: frame dropped
        {0x887A0005, "GPU device lost"},  // removed
        {0x887A0007, "GPU device lost"},  // reset
        {0x88760870, "GPU device lost"},  // DDI removed
        {0x80004005, "IDXGISwapChainPresent: 0x80004005"},
        {0x887A0001, "IDXGISwapChainPresent: 0x887a0001"},  // DXGI_ERROR_INVALID_CALL is not "occluded"
    };
    for (const row& r : rows) {
        brisdal::Error e = tk::presentOutcome("IDXGISwapChainPresent", r.code);
        EXPECT_EQ(e.text(), r.want) << std::hex << r.code;
    }
    // Lost-device outcomes carry a kind that `is` can test, not just text; the frame loop relies
    // on that kind.
    EXPECT_TRUE(tk::presentOutcome("x", 0x887A0005).is(tk::errDeviceLost));
}

// Width, height and refresh are left at zero, so DXGI takes the size from the window. One windowed
// buffer is used, and the window handle passes through unchanged.
TEST(SwapChain, DescriptionForTheWindow) {
    tk::swapChainDesc d = tk::brisdalSwapChainDesc(0xABCD);
    EXPECT_EQ(d.width, 0u);
    EXPECT_EQ(d.height, 0u);
    EXPECT_EQ(d.refreshNumerator, 0u);
    EXPECT_EQ(d.refreshDenominator, 0u);
    EXPECT_EQ(d.format, 29u);
    EXPECT_EQ(d.scanlineOrdering, 0u);
    EXPECT_EQ(d.scaling, 0u);
    EXPECT_EQ(d.sampleCount, 1u);
    EXPECT_EQ(d.sampleQuality, 0u);
    EXPECT_EQ(d.bufferUsage, 0x20u);
    EXPECT_EQ(d.bufferCount, 1u);
    EXPECT_EQ(d.outputWindow, 0xABCDu);
    EXPECT_TRUE(d.windowed);
    EXPECT_EQ(d.swapEffect, 0u);
    EXPECT_EQ(d.flags, 0u);
}

// Three live tokens mean the query, adapter and factory stepping stones were released once the
// swap chain existed. Releasing the context then frees device, context and swap chain together.
TEST_F(RenderTest, WarpFirstByDefaultAndOnlyReadyNote) {
    simDevice sim;
    auto made = tk::newD3D11Context(sim.ops, sim.window());
    ASSERT_TRUE(made.err.ok()) << made.err.text();
    EXPECT_EQ(sim.calls.front(), "create:warp");
    EXPECT_EQ(sim.lastDesc.outputWindow, 0x1234u);
    // Only device, context and swap chain are still held.
    EXPECT_EQ(sim.live.size(), 3u);
    EXPECT_EQ(notes(), std::vector<std::string>{"d3d11 ready driver=warp present=nonblocking"});
    made.ctx->Release();
    EXPECT_TRUE(sim.live.empty());
}

// A failed first driver leaves a note with its code in lowercase hex before the second driver is
// tried.
TEST_F(RenderTest, WarpFailsHardwareSucceeds) {
    simDevice sim;
    sim.createFail[tk::driverWARP] = 0x887A0004;
    auto made = tk::newD3D11Context(sim.ops, sim.window());
    ASSERT_TRUE(made.err.ok());
    EXPECT_EQ(notes(), (std::vector<std::string>{"d3d11 warp failed: D3D11CreateDevice: 0x887a0004",
                                                 "d3d11 ready driver=hardware present=nonblocking"}));
}

// Surrounding spaces and mixed case in the variable still select hardware first, and WARP becomes
// the fallback.
TEST_F(RenderTest, GpuSettingTriesHardwareFirst) {
    setenv("BRISDAL_RENDER", " Gpu ", 1);
    simDevice sim;
    sim.createFail[tk::driverHardware] = 0x80004005;
    auto made = tk::newD3D11Context(sim.ops, sim.window());
    ASSERT_TRUE(made.err.ok());
    EXPECT_EQ(notes(), (std::vector<std::string>{"d3d11 hardware failed: D3D11CreateDevice: 0x80004005",
                                                 "d3d11 ready driver=warp present=nonblocking"}));
}

// The error joins both failures in the order tried, "warp: …; hardware: …". Only the first is
// noted: the last failure is returned, not logged. The hardware device was made before the factory
// failed, yet nothing stays live.
TEST_F(RenderTest, BothFailOneNoteAndBothErrorsInOrder) {
    simDevice sim;
    sim.createFail[tk::driverWARP] = 0x80004001;
    sim.fail["factory"] = 0x80070057;  // hardware device made, but no factory
    auto made = tk::newD3D11Context(sim.ops, sim.window());
    ASSERT_TRUE(made.err.failed());
    EXPECT_EQ(
        made.err.text(),
        "NewContext: warp: D3D11CreateDevice: 0x80004001; hardware: NewContext: IDXGIObjectGetParent: 0x80070057");
    EXPECT_EQ(notes(), std::vector<std::string>{"d3d11 warp failed: D3D11CreateDevice: 0x80004001"});
    EXPECT_TRUE(sim.live.empty()) << "device, context and stepping stones are all released";
}

// Whichever step fails, the error names that operation after "NewContext:", no context is
// returned, and every token is released. The swapchain step reports as "IDXGIFactory".
TEST_F(RenderTest, EverySwapChainStepReleasesWhatItHeld) {
    struct row {
        const char* op;
        const char* name;
    } rows[] = {{"query", "IUnknownQueryInterface"},
                {"adapter", "IDXGIDeviceGetAdapter"},
                {"factory", "IDXGIObjectGetParent"},
                {"swapchain", "IDXGIFactory"}};
    for (const row& r : rows) {
        simDevice sim;
        sim.fail[r.op] = 0x80004005;
        auto made = tk::newD3D11Device(sim.ops, sim.window(), tk::driverHardware);
        EXPECT_EQ(made.err.text(), std::string("NewContext: ") + r.name + ": 0x80004005");
        EXPECT_EQ(made.ctx, nullptr);
        EXPECT_TRUE(sim.live.empty()) << r.op;
    }
}

// A new context stores width 0, so the first `Refresh` always sees a change and runs resize,
// getbuffer, rtv. A repeat at the same size makes no device calls at all.
TEST_F(RenderTest, RefreshBuildsTargetOnlyWhenSizeChanges) {
    simDevice sim;
    auto made = tk::newD3D11Device(sim.ops, sim.window(), tk::driverWARP);
    ASSERT_TRUE(made.err.ok());
    tk::d3d11Context& c = *made.ctx;
    sim.calls.clear();
    ASSERT_TRUE(c.Refresh().ok());
    EXPECT_EQ(sim.calls, (std::vector<std::string>{"resize", "getbuffer", "rtv"}));
    EXPECT_NE(c.RenderTarget(), nullptr);
    EXPECT_EQ(c.width, 800);
    EXPECT_EQ(c.height, 600);

    sim.calls.clear();
    ASSERT_TRUE(c.Refresh().ok());
    EXPECT_TRUE(sim.calls.empty()) << "unchanged size touches nothing";

    sim.client = {640, 480};
    ASSERT_TRUE(c.Refresh().ok());
    EXPECT_EQ(sim.calls, (std::vector<std::string>{"resize", "getbuffer", "rtv"}));
    EXPECT_EQ(c.width, 640);
    // Device, context, swap chain and the new view; the back-buffer texture and the old view are
    // no longer held.
    EXPECT_EQ(sim.live.size(), 4u) << "the old view was released";

    sim.calls.clear();
    c.Lock();
    EXPECT_TRUE(c.Present().ok());
    c.Unlock();
    // `Present` binds the stored view before presenting. Flags 8 match the "present=nonblocking"
    // note.
    EXPECT_EQ(sim.calls, (std::vector<std::string>{"bind:view", "present:0,8"}));
}

// An occluded resize counts as success but stores no size and builds no target. The next `Refresh`
// therefore sees a change and tries again.
TEST_F(RenderTest, RefreshWhileOccludedRetriesLater) {
    simDevice sim;
    auto made = tk::newD3D11Device(sim.ops, sim.window(), tk::driverWARP);
    tk::d3d11Context& c = *made.ctx;
    sim.resizeStatus = tk::statusOccluded;
    EXPECT_TRUE(c.Refresh().ok());
    EXPECT_EQ(c.RenderTarget(), nullptr);
    EXPECT_EQ(c.width, 0) << "size not stored";
    sim.resizeStatus = 0;
    sim.calls.clear();
    EXPECT_TRUE(c.Refresh().ok());
    EXPECT_NE(c.RenderTarget(), nullptr);
    EXPECT_EQ(sim.calls, (std::vector<std::string>{"resize", "getbuffer", "rtv"}));
}

TEST_F(RenderTest, RefreshFailures) {
    {
        simDevice sim;
        auto made = tk::newD3D11Device(sim.ops, sim.window(), tk::driverWARP);
        // A removed device maps to the lost-device kind, while an ordinary failure is named after
        // the resize call.
        sim.resizeStatus = tk::errDeviceRemoved;
        EXPECT_TRUE(made.ctx->Refresh().is(tk::errDeviceLost));
        sim.resizeStatus = 0x80004005;
        EXPECT_EQ(made.ctx->Refresh().text(), "IDXGISwapChainResizeBuffers: 0x80004005");
    }
    {
        // A failed view keeps the size but no target, so the next Refresh retries.
        simDevice sim;
        auto made = tk::newD3D11Device(sim.ops, sim.window(), tk::driverWARP);
        sim.fail["rtv"] = 0x8007000E;
        EXPECT_EQ(made.ctx->Refresh().text(), "DeviceCreateRenderTargetView: 0x8007000e");
        EXPECT_EQ(made.ctx->width, 800);
        EXPECT_EQ(made.ctx->RenderTarget(), nullptr);
        // Three live tokens: the texture got from the back buffer was released when the view
        // failed.
        EXPECT_EQ(sim.live.size(), 3u) << "the back-buffer texture was released";
        sim.fail.clear();
        sim.calls.clear();
        EXPECT_TRUE(made.ctx->Refresh().ok());
        EXPECT_EQ(sim.calls, (std::vector<std::string>{"resize", "getbuffer", "rtv"}));
        sim.fail["getbuffer"] = 0x80004005;
        // The size must change, or `Refresh` would skip the calls and never reach the failing
        // getbuffer.
        sim.client = {1, 1};
        EXPECT_EQ(made.ctx->Refresh().text(), "IDXGISwapChainGetBuffer: 0x80004005");
    }
}

TEST_F(RenderTest, PresentOutcomesReachTheFrameLoop) {
    simDevice sim;
    auto made = tk::newD3D11Device(sim.ops, sim.window(), tk::driverWARP);
    // `drawFrame` works on the wrapped context, which is shared, so `g.Release` at the end frees
    // what the device made.
    tk::gpuContext g = tk::wrapD3D11(std::shared_ptr<tk::d3d11Context>(std::move(made.ctx)));
    int drawn = 0;
    auto draw = [&](void*) { ++drawn; };
    // Occluded and still-drawing presents count as shown, and `draw` still runs for each, giving
    // 3.
    for (uint32_t code : {0u, tk::statusOccluded, tk::errWasStillDrawing}) {
        sim.presentStatus = code;
        EXPECT_EQ(tk::drawFrame(g, draw).outcome, tk::frameOutcome::shown);
    }
    EXPECT_EQ(drawn, 3);
    sim.presentStatus = tk::errDeviceRemoved;
    tk::frameResult r = tk::drawFrame(g, draw);
    EXPECT_EQ(r.outcome, tk::frameOutcome::fail) << "a lost device while presenting ends the window";
    EXPECT_TRUE(r.err.is(tk::errDeviceLost));

    sim.presentStatus = 0;
    // A new size forces `Refresh` to resize. A lost device there asks for a new context, whereas
    // an ordinary resize error ends the window.
    sim.client = {10, 10};
    sim.resizeStatus = tk::errDeviceReset;
    r = tk::drawFrame(g, draw);
    EXPECT_EQ(r.outcome, tk::frameOutcome::recreate) << "a lost device while refreshing makes a new context";
    sim.resizeStatus = 0x80004005;
    EXPECT_EQ(tk::drawFrame(g, draw).outcome, tk::frameOutcome::fail);
    g.Release();
    EXPECT_TRUE(sim.live.empty());
}

// Back ends run from lowest priority number up, whatever their order in the list. Each error is
// kept and joined with ", " in the order tried, and an empty list gives its own message.
TEST(BackEnds, TriedInPriorityOrderAndAllErrorsNamed) {
    std::vector<int> order;
    auto failing = [&](int p, const char* msg) {
        return tk::gpuAPI{p, [&order, p, msg](tk::gpuContext&) {
                              order.push_back(p);
                              return brisdal::Error::msg(msg);
                          }};
    };
    tk::gpuContext out;
    brisdal::Error e =
        tk::newContext({failing(2, "gl: no pixel format"), failing(1, "NewContext: warp: x; hardware: y")}, out);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(
        e.text(),
        "NewContext: failed to create a GPU device, tried: NewContext: warp: x; hardware: y, gl: no pixel format");
    EXPECT_EQ(tk::newContext({}, out).text(), "NewContext: no available GPU drivers");

    order.clear();
    auto works = tk::gpuAPI{2, [&](tk::gpuContext& c) {
                                order.push_back(2);
                                c.api = "opengl";
                                return brisdal::Error{};
                            }};
    // The failing priority 1 runs first, then priority 2 succeeds and fills `out`.
    EXPECT_TRUE(tk::newContext({works, failing(1, "d3d")}, out).ok());
    EXPECT_EQ(out.api, "opengl");
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Creating the context still succeeds. The notes are simply not written, and no log folder
// appears.
TEST_F(RenderTest, UnwritableLogFolderDropsNotesSilently) {
    // LOCALAPPDATA names a file, so the "Brisdal" folder cannot be made.
    fs::path blocker = dir / "file";
    std::ofstream(blocker) << "x";
    setenv("LOCALAPPDATA", blocker.c_str(), 1);
    simDevice sim;
    auto made = tk::newD3D11Context(sim.ops, sim.window());
    EXPECT_TRUE(made.err.ok());
    EXPECT_FALSE(fs::exists(blocker / "Brisdal"));
}

}  // namespace
