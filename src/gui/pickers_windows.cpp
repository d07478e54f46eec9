// The native open-files and folder dialogs, each on a short-lived thread of
// its own so the window keeps drawing while one is open.
#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <thread>

#include "gui/com_windows.h"
#include "gui/log.h"
#include "gui/panic.h"
#include "gui/pickers.h"
#include "pipeline/formats.h"
#include "platform/wide_windows.h"
#include "texts/sentences.h"

namespace brisdal::gui {

namespace {

// Returns the item's file-system path, or empty when it has none; the shell's name buffer is
// released with CoTaskMemFree.
std::string shellItemPath(IShellItem* item) {
    wchar_t* name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name) return {};
    std::string path = narrow(name);
    CoTaskMemFree(name);
    return path;
}

pickResult showDialog(bool folders) {
    pickResult r;
    // Starts as failed, so every early exit reports failure.
    r.status = pickStatus::failed;
    // RPC_E_CHANGED_MODE means COM is already set up on this thread in another mode. The dialog is
    // still tried, but CoUninitialize is owed only when this call succeeded.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) return r;
    {
        comPtr<IFileOpenDialog> dlg;
        HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dlg.p));
        if (SUCCEEDED(hr)) {
            FILEOPENDIALOGOPTIONS opts = 0;
            // The options are added to the dialog's defaults instead of replacing them.
            dlg->GetOptions(&opts);
            opts |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
            // Folder mode picks one folder, while file mode allows several files that must exist.
            opts |= folders ? FOS_PICKFOLDERS : (FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST);
            hr = dlg->SetOptions(opts);
            // The title after the options: some implementations give the
            // folder picker a title of their own when FOS_PICKFOLDERS is set.
            if (SUCCEEDED(hr))
                hr = dlg->SetTitle(widen(folders ? text::dirDialogTitle : text::filesDialogTitle).c_str());
            if (SUCCEEDED(hr) && !folders) {
                // Static, so the wide strings outlive this call while the filter spec holds only
                // pointers into them; they are built once per process.
                static const std::wstring filterName = widen(text::filterName);
                static const std::wstring pattern = widen(clean::extensionPattern());
                const COMDLG_FILTERSPEC filter[] = {{filterName.c_str(), pattern.c_str()}};
                hr = dlg->SetFileTypes(1, filter);
            }
            if (SUCCEEDED(hr)) hr = dlg->Show(nullptr);
            // A cancel comes back as an error code, so it is tested before SUCCEEDED.
            if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
                r.status = pickStatus::cancelled;
            } else if (SUCCEEDED(hr)) {
                comPtr<IShellItemArray> items;
                hr = dlg->GetResults(&items.p);
                DWORD count = 0;
                if (SUCCEEDED(hr)) hr = items->GetCount(&count);
                if (SUCCEEDED(hr)) {
                    r.status = pickStatus::chosen;
                    for (DWORD i = 0; i < count; ++i) {
                        comPtr<IShellItem> item;
                        if (FAILED(items->GetItemAt(i, &item.p))) continue;
                        std::string path = shellItemPath(item.p);
                        // Items without a file-system path are dropped, so a chosen result can end
                        // up with no paths.
                        if (!path.empty()) r.paths.push_back(std::move(path));
                    }
                }
            }
        }
        // Only real failures are logged; a cancel or a choice is not.
        if (FAILED(hr) && r.status == pickStatus::failed) {
            Logf("%s dialog failed: 0x%08lx", folders ? "folder" : "file", static_cast<unsigned long>(hr));
        }
    }
    // The inner block has already ended, so every COM pointer is released before CoUninitialize.
    if (SUCCEEDED(init)) CoUninitialize();
    return r;
}

void pick(ui& u, bool folders) {
    // The thread is detached and holds u by reference, so u must outlive any open dialog.
    std::thread([&u, folders] {
        guarded(
            [&] {
                pickResult r = showDialog(folders);
                takeChoice(u, r, folders ? text::dirPickTitle : text::filesPickTitle);
            },
            [&](const std::string& failure) {
                ReportPanic(failure);
                addLine(u, folders ? text::dirPickTitle : text::filesPickTitle, text::pickFailed, lineKind::failed);
            });
    }).detach();
}

}  // namespace

void pickFiles(ui& u) { pick(u, false); }
void pickDir(ui& u) { pick(u, true); }

}  // namespace brisdal::gui
