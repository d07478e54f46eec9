// Stack traces come from the unwind tables that every x64 function carries
// (RtlVirtualUnwind), so they work without frame pointers. Every frame shows
// its module and offset; names come from dbghelp.dll where it can read the
// module's symbols (system DLLs), and for the program itself from the COFF
// symbol table that the MinGW linker leaves in the file, which dbghelp does not
// read.
#include <windows.h>

#include <cxxabi.h>
#include <dbghelp.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "gui/log.h"
#include "gui/panic.h"
#include "platform/dll_windows.h"
#include "platform/wide_windows.h"
#include "texts/sentences.h"

namespace brisdal::gui {

namespace {

// Bound on frames per trace. Deeper frames are dropped, and render marks a trace that reached this
// bound with a trailing "  ..." line.
constexpr size_t maxFrames = 64;
constexpr DWORD gccThrow = 0x20474343;  // RaiseException code of a C++ throw (GCC, SEH model)

// A fixed-size trace, so walk can fill it without allocating; n counts the valid entries at the
// front of pc.
struct frames {
    size_t n = 0;
    DWORD64 pc[maxFrames];
};

// Uses VirtualQuery to require committed, readable, non-guard memory before walk dereferences a
// leaf frame's stack pointer. A page failing any check stops the walk instead of faulting inside
// the reporter.
bool readable(DWORD64 addr) {
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(reinterpret_cast<void*>(addr), &mbi, sizeof mbi)) return false;
    if (mbi.State != MEM_COMMIT) return false;
    return (mbi.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                           PAGE_WRITECOPY | PAGE_EXECUTE_WRITECOPY)) != 0 &&
           !(mbi.Protect & PAGE_GUARD);
}

// No allocation here: this runs while another thread is suspended.
void walk(CONTEXT ctx, frames& out) {
    out.n = 0;
    // The walk ends after 64 frames, or when unwinding yields an instruction pointer of zero,
    // which marks the end of the chain.
    while (out.n < maxFrames && ctx.Rip != 0) {
        out.pc[out.n++] = ctx.Rip;
        DWORD64 imageBase = 0;
        // For a function with unwind data, RtlVirtualUnwind rewrites ctx to the caller's
        // registers, so the next pass of the loop records the return address.
        PRUNTIME_FUNCTION fn = RtlLookupFunctionEntry(ctx.Rip, &imageBase, nullptr);
        if (fn) {
            void* handlerData = nullptr;
            DWORD64 establisher = 0;
            // UNW_FLAG_NHANDLER asks only for the register state; no exception or termination
            // handler runs during the walk.
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, ctx.Rip, fn, &ctx, &handlerData, &establisher, nullptr);
        } else {
            // A leaf function: the return address is on top of the stack.
            if (!readable(ctx.Rsp)) break;
            // Pops the return address as a ret instruction would: Rip is read from [Rsp], and Rsp
            // moves up by 8.
            ctx.Rip = *reinterpret_cast<DWORD64*>(ctx.Rsp);
            ctx.Rsp += 8;
        }
    }
}

// dbghelp is loaded on first use from the system folder; it is not thread-safe.
struct symbols {
    // Serialises load and every SymFromAddr call, since describe can run on several threads at
    // once.
    std::mutex mu;
    bool tried = false;
    decltype(&SymInitialize) init = nullptr;
    decltype(&SymSetOptions) options = nullptr;
    decltype(&SymFromAddr) fromAddr = nullptr;

    void load() {
        // tried makes load run at most once, whether it succeeded or not. A failure leaves
        // fromAddr null, which describe reads as "no dbghelp names".
        if (tried) return;
        tried = true;
        HMODULE lib = systemLibrary(L"dbghelp.dll");
        if (!lookUp(init, lib, "SymInitialize") || !lookUp(options, lib, "SymSetOptions") ||
            !lookUp(fromAddr, lib, "SymFromAddr")) {
            // A partial lookup may already have filled fromAddr; clearing it keeps describe from
            // calling into a library that was not initialised.
            fromAddr = nullptr;
            return;
        }
        // Asks for undecorated names, module symbols loaded only when an address in them is first
        // asked for, and no system error boxes while loading.
        options(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS);
        // TRUE lets SymInitialize enumerate the modules already loaded in the process, so no
        // module has to be registered one by one.
        if (!init(GetCurrentProcess(), nullptr, TRUE)) fromAddr = nullptr;
    }
};
// Built on first use, so other files' static objects cannot reach it before it exists.
symbols& syms() {
    static symbols s;
    return s;
}

// Function symbols of the program's own image, by address, read once from
// the file's COFF symbol table.
struct ownSymbols {
    // call_once makes the file read and parse happen once, even when several threads describe
    // frames together.
    std::once_flag once;
    std::vector<std::pair<DWORD64, std::string>> byAddress;  // sorted

    void load() {
        HMODULE self = GetModuleHandleW(nullptr);
        wchar_t path[MAX_PATH];
        DWORD len = GetModuleFileNameW(self, path, MAX_PATH);
        // A path that filled the buffer may be cut short, so the table stays empty rather than
        // being read from a wrong file.
        if (len == 0 || len >= MAX_PATH) return;
        HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return;
        LARGE_INTEGER size{};
        std::vector<unsigned char> file;
        // Files of 256 MiB or more, or of unknown size, are not read. parse then sees an empty
        // vector: u32(0x3C) gives 0, pe + 24 exceeds 0, and it returns with no symbols.
        if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && size.QuadPart < (256LL << 20)) {
            file.resize(static_cast<size_t>(size.QuadPart));
            DWORD got = 0;
            // A short read clears the buffer, so parse never works on part of an image.
            if (!ReadFile(h, file.data(), static_cast<DWORD>(file.size()), &got, nullptr) || got != file.size())
                file.clear();
        }
        CloseHandle(h);
        // The load address of the running image is the base that section RVAs are added to.
        parse(file, reinterpret_cast<DWORD64>(self));
    }

    void parse(const std::vector<unsigned char>& f, DWORD64 base) {
        // Little-endian readers that return 0 past the end of the buffer, so a truncated file
        // gives zeros instead of reads out of bounds.
        auto u16 = [&](size_t o) -> uint32_t { return o + 2 <= f.size() ? f[o] | f[o + 1] << 8 : 0; };
        auto u32 = [&](size_t o) -> uint32_t {
            return o + 4 <= f.size() ? f[o] | f[o + 1] << 8 | f[o + 2] << 16 | static_cast<uint32_t>(f[o + 3]) << 24
                                     : 0;
        };
        // Follows the PE/COFF layout. The offset of the signature sits at 0x3C, and the COFF file
        // header follows the 4-byte signature. The section table comes after the optional header,
        // whose size is stored at header offset 16.
        size_t pe = u32(0x3C);
        if (pe + 24 > f.size() || u32(pe) != 0x00004550) return;  // "PE\0\0"
        size_t fileHeader = pe + 4;
        uint32_t sections = u16(fileHeader + 2);
        // File offset and count of COFF symbol records; an image without a symbol table has 0 here
        // and yields no names.
        size_t symbols = u32(fileHeader + 8);
        size_t count = u32(fileHeader + 12);
        size_t sectionTable = fileHeader + 20 + u16(fileHeader + 16);
        // Keeps every 18-byte record inside the file: count*18 must fit in the bytes after the
        // table's start. Dividing instead of multiplying avoids overflow. This bound also makes
        // the direct f[rec + 16] and f[rec + 17] reads stay in range.
        if (symbols == 0 || symbols > f.size() || count > (f.size() - symbols) / 18) return;
        // The string table, which holds names longer than 8 bytes, starts right after the last
        // record.
        size_t strings = symbols + count * 18;
        std::vector<uint32_t> sectionRVA;
        // Collects the VirtualAddress of each 40-byte section header, found at offset 12. Symbol
        // section numbers are 1-based indices into this list.
        for (uint32_t i = 0; i < sections; ++i) sectionRVA.push_back(u32(sectionTable + i * 40 + 12));
        for (size_t i = 0; i < count; ++i) {
            size_t rec = symbols + i * 18;
            uint32_t value = u32(rec + 8);
            // Read as signed: 0 and negative section numbers mark undefined, absolute or debug
            // symbols, which the test below skips.
            int section = static_cast<int16_t>(u16(rec + 12));
            uint32_t type = u16(rec + 14);
            unsigned storage = f[rec + 16];
            unsigned aux = f[rec + 17];
            bool function = (type & 0x30) == 0x20;  // derived type: function
            // Keeps only functions with storage class 2 or 3 (external or static in COFF) that lie
            // in an existing section.
            if (function && (storage == 2 || storage == 3) && section >= 1 &&
                static_cast<size_t>(section) <= sectionRVA.size()) {
                std::string name;
                // When the first 4 bytes of the name field are zero, the name is in the string
                // table at the offset in bytes 4..7. Otherwise it is inline, up to 8 bytes, with
                // no NUL when exactly 8 long.
                if (u32(rec) == 0) {
                    size_t at = strings + u32(rec + 4);
                    while (at < f.size() && f[at]) name += static_cast<char>(f[at++]);
                } else {
                    for (size_t k = 0; k < 8 && f[rec + k]; ++k) name += static_cast<char>(f[rec + k]);
                }
                // Address = image base + section RVA + symbol value. For example, base
                // 0x140000000, section RVA 0x1000 and value 0x2a0 give 0x1400012a0.
                byAddress.push_back({base + sectionRVA[static_cast<size_t>(section) - 1] + value, demangle(name)});
            }
            // Auxiliary records follow their symbol and carry no symbol of their own; they are
            // skipped here, together with the loop's own ++i.
            i += aux;
        }
        // Sorting by address lets lookup binary-search for the nearest preceding function.
        std::sort(byAddress.begin(), byAddress.end());
    }

    static std::string demangle(const std::string& name) {
        int status = 0;
        char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        // Names that are not mangled C++, such as C functions, make __cxa_demangle fail and are
        // kept as they are.
        if (status != 0 || !out) return name;
        std::string s(out);
        // __cxa_demangle allocates its result with malloc, so it is released with free.
        std::free(out);
        return s;
    }

    // "name+0x1f", or empty outside the program's functions.
    std::string lookup(DWORD64 pc) {
        std::call_once(once, [this] { load(); });
        // upper_bound finds the first symbol above pc, and the entry before it is the nearest
        // function starting at or below pc. For example, with symbols at 0x1000 and 0x1400, pc
        // 0x1420 gives the 0x1400 name with "+0x20".
        auto it = std::upper_bound(byAddress.begin(), byAddress.end(), pc,
                                   [](DWORD64 a, const std::pair<DWORD64, std::string>& e) { return a < e.first; });
        // An empty table, or a pc below the first symbol, gives no name.
        if (it == byAddress.begin()) return {};
        --it;
        char off[32];
        std::snprintf(off, sizeof off, "+0x%" PRIx64, static_cast<uint64_t>(pc - it->first));
        return it->second + off;
    }
};
ownSymbols& own() {
    static ownSymbols s;
    return s;
}

std::string describe(DWORD64 pc) {
    char line[512];
    // Every line starts with the raw address padded to 16 hex digits, so a frame stays usable when
    // no module or symbol is found.
    int n = std::snprintf(line, sizeof line, "  0x%016" PRIx64, static_cast<uint64_t>(pc));
    std::string out(line, static_cast<size_t>(n));
    HMODULE mod = nullptr;
    // FROM_ADDRESS treats pc as an address inside a module, and UNCHANGED_REFCOUNT means no
    // FreeLibrary is owed afterwards.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(pc), &mod) &&
        mod) {
        wchar_t path[MAX_PATH];
        DWORD len = GetModuleFileNameW(mod, path, MAX_PATH);
        std::wstring w(path, len);
        // Only the file name of the module is shown, followed by the offset of pc from the
        // module's load address.
        size_t slash = w.find_last_of(L"\\/");
        std::string name = narrow(slash == std::wstring::npos ? w : w.substr(slash + 1));
        std::snprintf(line, sizeof line, " %s+0x%" PRIx64, name.c_str(),
                      static_cast<uint64_t>(pc - reinterpret_cast<DWORD64>(mod)));
        out += line;
    }
    // For the program's own image the COFF table is asked first. dbghelp is used for other
    // modules, or when that table gives nothing.
    if (mod == GetModuleHandleW(nullptr)) {
        std::string name = own().lookup(pc);
        if (!name.empty()) return out + " " + name;
    }
    symbols& s = syms();
    // The lock covers load and SymFromAddr alike, since dbghelp calls must not overlap.
    std::lock_guard<std::mutex> lock(s.mu);
    s.load();
    if (s.fromAddr) {
        // SYMBOL_INFO ends in a one-character name array. The 256 extra bytes give the name room,
        // and MaxNameLen is set to 255 so it fits.
        alignas(SYMBOL_INFO) char buf[sizeof(SYMBOL_INFO) + 256];
        auto* info = reinterpret_cast<SYMBOL_INFO*>(buf);
        info->SizeOfStruct = sizeof(SYMBOL_INFO);
        info->MaxNameLen = 255;
        DWORD64 disp = 0;
        if (s.fromAddr(GetCurrentProcess(), pc, &disp, info)) {
            std::snprintf(line, sizeof line, " %s+0x%" PRIx64, info->Name, static_cast<uint64_t>(disp));
            out += line;
        }
    }
    return out;
}

std::string render(const frames& f) {
    std::string out;
    for (size_t i = 0; i < f.n; ++i) {
        out += describe(f.pc[i]);
        out += '\n';
    }
    // A trace that filled every slot may have been cut, so the marker shows that frames may be
    // missing.
    if (f.n == maxFrames) out += "  ...\n";
    return out;
}

// Guards the thread-name map, which nameThread writes from each thread and nameOf reads while
// allStacks builds headings.
std::mutex namesMu;
std::map<DWORD, std::string>& names() {
    static std::map<DWORD, std::string> m;
    return m;
}
std::string nameOf(DWORD tid) {
    std::lock_guard<std::mutex> lock(namesMu);
    auto it = names().find(tid);
    return it == names().end() ? std::string() : it->second;
}

// What the guard of this thread knows about the failure being reported.
thread_local std::function<void(const std::string&)>* guardHandler = nullptr;
thread_local frames* pendingTrace = nullptr;  // stack at the throw or fault
// Filled by onThrow at the throw site; haveThrowTrace says it holds a trace not yet reported. Both
// are per thread, so each guard sees only its own thread's throws.
thread_local frames throwTrace;
thread_local bool haveThrowTrace = false;

// Guards the replaceable box hook. showPanicBox copies the hook under this lock and calls it
// outside, so an open box never holds the mutex.
std::mutex boxMu;
std::function<void(const std::string&)>& boxHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Readable labels for the exception codes a crash is likely to carry; any other code gets a
// generic label next to its number.
const char* faultName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "access violation";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
            return "array bounds exceeded";
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return "misaligned data";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_IN_PAGE_ERROR:
            return "in-page error";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "integer division by zero";
        case EXCEPTION_INT_OVERFLOW:
            return "integer overflow";
        case EXCEPTION_PRIV_INSTRUCTION:
            return "privileged instruction";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case 0xC0000409:
            return "stack buffer overrun";
        default:
            return "unexpected exception";
    }
}

std::string faultText(const EXCEPTION_RECORD* r) {
    char buf[256];
    // The leading indentation from describe is stripped, so the location reads inline after "at".
    std::string where = describe(reinterpret_cast<DWORD64>(r->ExceptionAddress));
    size_t start = where.find_first_not_of(' ');
    where = where.substr(start == std::string::npos ? 0 : start);
    int n = std::snprintf(buf, sizeof buf, "exception %#lx (%s) at %s", static_cast<unsigned long>(r->ExceptionCode),
                          faultName(r->ExceptionCode), where.c_str());
    std::string out(buf, static_cast<size_t>(n));
    // For an access violation, parameter 0 gives the kind of access and parameter 1 the address
    // that was touched.
    if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2) {
        // 0 means a read and 8 an execution; every other value is reported as writing.
        const char* op = r->ExceptionInformation[0] == 0   ? "reading"
                         : r->ExceptionInformation[0] == 8 ? "executing"
                                                           : "writing";
        std::snprintf(buf, sizeof buf, ", %s address %#" PRIx64, op, static_cast<uint64_t>(r->ExceptionInformation[1]));
        out += buf;
    }
    return out;
}

// First chance of every exception: a C++ throw on a guarded thread keeps the
// stack of the throw, which is gone by the time the guard catches it.
LONG CALLBACK onThrow(EXCEPTION_POINTERS* ep) {
    // A C++ throw raises a first-chance exception before any catch runs, so the throwing frames
    // still exist here. Only throws on a guarded thread are recorded, and each one overwrites the
    // last.
    if (ep->ExceptionRecord->ExceptionCode == gccThrow && guardHandler) {
        walk(*ep->ContextRecord, throwTrace);
        haveThrowTrace = true;
    }
    // The exception always continues to the normal handlers; this hook only observes.
    return EXCEPTION_CONTINUE_SEARCH;
}

// Last chance: a fault nobody handled. Runs on the faulting thread.
LONG WINAPI onFault(EXCEPTION_POINTERS* ep) {
    // Per-thread flag: a second fault while this thread is already reporting one ends the process
    // at once.
    static thread_local bool inside = false;
    if (inside) ExitProcess(1);  // a fault while reporting a fault
    inside = true;
    // The trace lives in this frame, and pendingTrace points at it. ReportPanic, called from the
    // handler, then renders the fault site rather than the handler's own stack.
    frames f;
    walk(*ep->ContextRecord, f);
    pendingTrace = &f;
    std::string failure = faultText(ep->ExceptionRecord);
    if (guardHandler) {
        (*guardHandler)(failure);
    } else {
        ReportPanic(failure);
    }
    // The faulting thread cannot resume, so the process ends here even when the guard's handler
    // returns.
    ExitProcess(1);
}

void onTerminate() {
    std::string failure = "C++ exception outside any guard";
    // std::terminate may run with an exception in flight; rethrowing it is the way to reach what()
    // of a std::exception.
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            failure += std::string(": ") + x.what();
        } catch (...) {
        }
    }
    ReportPanic(failure);
    ExitProcess(1);
}

// The handlers are process-wide, so call_once installs them once however many threads call
// guarded.
void installHandlersOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A first argument of 1 puts onThrow at the front of the vectored handler list.
        AddVectoredExceptionHandler(1, onThrow);
        SetUnhandledExceptionFilter(onFault);
        std::set_terminate(onTerminate);
    });
}

}  // namespace

std::string currentStack() {
    // RtlCaptureContext records this function's own registers, so the trace starts inside
    // currentStack itself.
    CONTEXT ctx{};
    RtlCaptureContext(&ctx);
    frames f;
    walk(ctx, f);
    return render(f);
}

std::string allStacks(size_t limit) {
    DWORD self = GetCurrentThreadId();
    DWORD pid = GetCurrentProcessId();
    std::vector<DWORD> tids;
    // The snapshot lists threads of every process; the filter below keeps only this process's
    // threads.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap != INVALID_HANDLE_VALUE) {
        THREADENTRY32 te{};
        te.dwSize = sizeof te;
        for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
            if (te.th32OwnerProcessID == pid) tids.push_back(te.th32ThreadID);
        CloseHandle(snap);
    }
    std::string out;
    for (DWORD tid : tids) {
        // The limit is checked only before each thread, so the text can overrun by one thread's
        // trace. The resize at the end cuts it back to limit bytes.
        if (out.size() >= limit) break;
        std::string name = nameOf(tid);
        char head[96];
        std::snprintf(head, sizeof head, "thread %lu%s%s%s:\n", static_cast<unsigned long>(tid),
                      name.empty() ? "" : " (", name.c_str(), name.empty() ? "" : ")");
        out += head;
        frames f;
        // A thread cannot suspend itself, so the calling thread's own context is captured
        // directly.
        if (tid == self) {
            CONTEXT ctx{};
            RtlCaptureContext(&ctx);
            walk(ctx, f);
        } else {
            HANDLE th = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, tid);
            if (!th) {
                out += "  (cannot open thread)\n";
                continue;
            }
            // While the thread is suspended, its stack cannot change under the walk. It may hold a
            // lock that allocation needs, which is why walk must not allocate.
            if (SuspendThread(th) != static_cast<DWORD>(-1)) {
                CONTEXT ctx{};
                ctx.ContextFlags = CONTEXT_FULL;
                if (GetThreadContext(th, &ctx)) walk(ctx, f);
                // render runs only after ResumeThread, because describe allocates and takes locks.
                ResumeThread(th);
            }
            CloseHandle(th);
        }
        out += render(f);
        out += '\n';
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

void nameThread(const char* name) {
    std::lock_guard<std::mutex> lock(namesMu);
    // A later call on the same thread replaces the name. Entries are never removed, so a thread id
    // reused by a new thread shows the old name until that thread names itself.
    names()[GetCurrentThreadId()] = name;
}

void setPanicBox(std::function<void(const std::string&)> box) {
    std::lock_guard<std::mutex> lock(boxMu);
    boxHook() = std::move(box);
}

void showPanicBox(const std::string& logPath) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(boxMu);
        // Copied under the lock, so setPanicBox can run while a box is open.
        hook = boxHook();
    }
    if (hook) {
        hook(logPath);
        return;
    }
    // MessageBoxW would cut the text at the first NUL.
    if (logPath.find('\0') != std::string::npos) return;
    // The message is the fixed crash text followed by the log path.
    std::string message = text::crashBox + logPath;
    std::string caption = text::title;
    int(WINAPI * box)(HWND, LPCWSTR, LPCWSTR, UINT) = nullptr;
    // user32 is looked up at run time; when the lookup fails no box is shown, and the panic is
    // only in the log.
    if (!lookUp(box, systemLibrary(L"user32.dll"), "MessageBoxW")) return;
    box(nullptr, widen(message).c_str(), widen(caption).c_str(), MB_ICONERROR | MB_SETFOREGROUND);
}

void ReportPanic(const std::string& failure) {
    std::string trace;
    // Order of preference: a fault's trace, then the latest recorded throw, then the stack of this
    // call.
    if (pendingTrace) {
        trace = render(*pendingTrace);
    } else if (haveThrowTrace) {
        trace = render(throwTrace);
    } else {
        trace = currentStack();
    }
    // Both are cleared, so a later report on this thread cannot reuse a trace that belonged to
    // this failure.
    pendingTrace = nullptr;
    haveThrowTrace = false;
    Logf("panic: %s\n%s", failure.c_str(), trace.c_str());
    showPanicBox(LogPath());
}

void guarded(const std::function<void()>& body, const std::function<void(const std::string&)>& onCrash) {
    installHandlersOnce();
    // guardHandler holds this local copy's address, which is valid only during this call; that is
    // why the previous value is put back afterwards.
    std::function<void(const std::string&)> handler = onCrash;
    // Saving and restoring the outer handler lets guards nest on one thread.
    auto* saved = guardHandler;
    guardHandler = &handler;
    try {
        body();
    } catch (const std::exception& e) {
        // Caught exceptions reach onCrash on this thread while throwTrace is still set, so a
        // ReportPanic call inside onCrash shows the throw site.
        onCrash(std::string("C++ exception: ") + e.what());
    } catch (...) {
        onCrash("C++ exception of unknown type");
    }
    guardHandler = saved;
    // A throw that body caught and recovered from must not leave its trace for a later, unrelated
    // report.
    haveThrowTrace = false;
}

void panicExit(const std::string& failure) {
    ReportPanic(failure);
    ExitProcess(1);
}

}  // namespace brisdal::gui
