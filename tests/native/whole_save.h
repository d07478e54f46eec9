#pragma once
// The whole save of one file in one call, made of the steps a batch takes
// one after another (stage, place, flush the folder): the tests of saving
// drive those steps on one file at a time.
#include <span>
#include <string>

#include "pipeline/files.h"
#include "platform/fsys.h"

namespace brisdal::clean {

// Scratch file, flushed, given its final name, folder flushed. The cleaned
// file is given as pieces written one after another (see piecesOf), or as
// one block. `read` is what the read saw; when it is not given, the file as
// it is now counts as read.
inline Error save(const std::string& path, std::span<const ByteView> cleaned, bool overwrite, std::string& written,
                  const ReadState* read = nullptr) {
    ReadState now;
    if (!read) {
        now.own = path;
        if (fsys::ReadFile f(path); f.status() == fsys::OpenStatus::ok) {
            if (!f.stamp(now.stamp) || !f.ownPath(path, now.own)) now.stamp.known = false;
        }
        read = &now;
    }
    std::string scratch;
    if (Error e = stage(path, cleaned, scratch, read, overwrite); e.failed()) return e;
    if (overwrite) {
        if (Error e = placeOverwrite(path, scratch, read); e.failed()) return e;
        written = path;
        fsys::syncParentDir(read->own.empty() ? path : read->own);
        return {};
    }
    if (Error e = placeCopy(path, scratch, written); e.failed()) return e;
    fsys::syncParentDir(written);
    return {};
}
inline Error save(const std::string& path, ByteView cleaned, bool overwrite, std::string& written,
                  const ReadState* read = nullptr) {
    return save(path, std::span<const ByteView>(&cleaned, 1), overwrite, written, read);
}

}  // namespace brisdal::clean
