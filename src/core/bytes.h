#pragma once
// The one bounds-checked reader that every container parser uses.
//
// A Reader is a view over untrusted bytes with a cursor and a sticky failure
// flag: a read past the end yields zeros, sets the flag and moves the cursor to
// the end, so a parser can read a run of fields and test ok() once. Sub-readers
// cover exactly a declared length, so a child structure can never read into its
// parent's neighbours. Nothing here allocates or copies payloads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace brisdal {

using ByteView = std::span<const uint8_t>;
using Bytes = std::vector<uint8_t>;

inline ByteView viewOf(std::string_view s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
inline std::string_view textOf(ByteView b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

class Reader {
public:
    Reader() = default;
    explicit Reader(ByteView data) : data_(data) {}

    size_t size() const { return data_.size(); }
    size_t pos() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == data_.size(); }
    ByteView data() const { return data_; }

    // Moves to an absolute position; a position past the end fails.
    bool seek(size_t p) {
        if (p > data_.size()) return fail();
        pos_ = p;
        return true;
    }
    bool skip(uint64_t n) {
        if (n > remaining()) return fail();
        pos_ += static_cast<size_t>(n);
        return true;
    }
    bool has(uint64_t n) const { return n <= remaining(); }

    uint8_t u8() {
        if (remaining() < 1) {
            fail();
            return 0;
        }
        return data_[pos_++];
    }
    uint16_t be16() { return static_cast<uint16_t>(uint_(2, true)); }
    uint32_t be24() { return static_cast<uint32_t>(uint_(3, true)); }
    uint32_t be32() { return static_cast<uint32_t>(uint_(4, true)); }
    uint64_t be64() { return uint_(8, true); }
    uint32_t le32() { return static_cast<uint32_t>(uint_(4, false)); }
    uint16_t u16(bool little) { return static_cast<uint16_t>(uint_(2, !little)); }
    uint32_t u32(bool little) { return static_cast<uint32_t>(uint_(4, !little)); }
    // An unsigned big-endian field of 0 to 8 bytes (HEIF's variable-size fields).
    uint64_t beN(unsigned n) { return n == 0 ? 0 : uint_(n, true); }

    // A view of the next n bytes; empty and failed when fewer remain.
    ByteView bytes(uint64_t n) {
        if (n > remaining()) {
            fail();
            return {};
        }
        ByteView v = data_.subspan(pos_, static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        return v;
    }
    ByteView rest() { return bytes(remaining()); }
    // A reader over exactly the next n bytes; this reader moves past them.
    Reader sub(uint64_t n) {
        ByteView v = bytes(n);
        Reader r(v);
        if (!ok_) r.ok_ = false;
        return r;
    }

    // Random access without moving the cursor: checked views and numbers at an
    // absolute offset. They report failure through their result only.
    static bool within(ByteView d, uint64_t off, uint64_t n) { return off <= d.size() && n <= d.size() - off; }
    bool peekAt(uint64_t off, uint64_t n, ByteView& out) const {
        if (!within(data_, off, n)) return false;
        out = data_.subspan(static_cast<size_t>(off), static_cast<size_t>(n));
        return true;
    }
    uint8_t byteAt(size_t off) const { return off < data_.size() ? data_[off] : 0; }

    bool fail() {
        ok_ = false;
        pos_ = data_.size();
        return false;
    }

private:
    uint64_t uint_(unsigned n, bool big) {
        if (remaining() < n) {
            fail();
            return 0;
        }
        uint64_t v = 0;
        const uint8_t* p = data_.data() + pos_;
        if (big) {
            for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
        } else {
            for (unsigned i = n; i-- > 0;) v = (v << 8) | p[i];
        }
        pos_ += n;
        return v;
    }

    ByteView data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Appending helpers for writers (output is ours, so no checks needed).
inline void putBE16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void putBE32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void putLE16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void putLE32(Bytes& b, uint32_t v) {
    for (int s = 0; s <= 24; s += 8) b.push_back(uint8_t(v >> s));
}
inline void append(Bytes& b, ByteView v) { b.insert(b.end(), v.begin(), v.end()); }
// Overwrites the `n` bytes at `at` with `value`, big-endian: a size or an
// offset filled in once what it counts is written.
inline void patchBE(uint8_t* at, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) at[i] = uint8_t(value >> (8 * (n - 1 - i)));
}

// Makes `b` empty with room for n bytes, so that appending that many never
// reallocates. A block that has the room is kept (its pages are mapped
// already); one that lacks it is freed before the new one is made, so the
// two never add up. A new block gets some headroom, so that the next file of
// about this size fits it; pages never written cost no memory.
inline void reserveLarge(Bytes& b, size_t n) {
    b.clear();
    if (b.capacity() >= n) return;
    b = Bytes();
    b.reserve(n + n / 8);
}

}  // namespace brisdal
