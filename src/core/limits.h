#pragma once
// Every limit the program sets on what a file may make it do, each with the
// reason for its value. Real files stay far inside all of them; they exist so
// that a damaged or hostile file costs bounded time and memory, and is then
// refused, or read only as far as the limit allows.
#include <cstddef>
#include <cstdint>

namespace brisdal {

// --- files and batches ------------------------------------------------------

inline constexpr uint64_t kMaxFileSize = 268435456;  // 256 MiB, named "256 MB" to users

// What the files in flight may hold together (input and cleaned copy), unless
// one file alone needs more; see FlightBudget.
inline constexpr uint64_t kFlightMemory = uint64_t{256} << 20;

// --- EXIF -------------------------------------------------------------------

// Limits of one parseTIFF call.
//
// Depth: a real block nests main -> EXIF -> interoperability, plus the
// thumbnail directory behind the next link; 8 levels leave room for SubIFD
// trees of raw formats while keeping the recursion shallow.
inline constexpr unsigned kExifMaxDepth = 8;
// Entries: real directories hold a few dozen; a count above this is taken as
// garbage and the directory is ignored as a whole.
inline constexpr uint32_t kExifMaxEntries = 2000;
// Values: a count above this cannot be a real tag (the largest real ones are
// embedded previews of a few megabytes), and it keeps count * size far from
// any overflow.
inline constexpr uint64_t kExifMaxCount = 50'000'000;
// Directories: every offset is entered once, but overlapping directories can
// still be packed densely into a large crafted block, each pointing at the
// next, so that the entries read grow with the square of the block size. Real
// blocks hold fewer than twenty directories; the cap keeps a hostile one to a
// fraction of a second.
inline constexpr size_t kExifMaxDirectories = 10'000;

// Directories read while looking for the Apple maker note: real ones hold a
// few dozen entries (the main and EXIF directories, the maker note's own).
inline constexpr uint32_t kAppleMaxEntries = 1000;

// --- XMP --------------------------------------------------------------------

// Limits of one reading. Real packets nest about eight elements deep and
// declare a dozen namespaces; a gain-map directory lists two or three items,
// a multi-channel parameter three values.
inline constexpr size_t kXMPMaxDepth = 64;
inline constexpr size_t kXMPMaxNamespaces = 256;
inline constexpr size_t kXMPMaxItems = 16;
inline constexpr size_t kXMPMaxSeqValues = 4;
inline constexpr size_t kXMPMaxValue = 64;

// --- JPEG -------------------------------------------------------------------

// Limits on the multi-picture index: cameras list two or three pictures, a
// panorama a few more. Offsets and sizes are 32-bit.
inline constexpr size_t kMaxMPEntries = 64;
inline constexpr uint64_t kMaxMPFile = UINT32_MAX;
// The headers read of each listed picture: a real one has a few dozen
// segments at most (a colour profile may take many), and every listed
// picture is read, so a crafted index must not make each cost its size.
inline constexpr size_t kMaxHeaderSegments = 1024;
// XMP packets read as XML per picture, looking for the one that names a
// gain map: real pictures hold one, at most two (main and extended).
inline constexpr int kMaxXMPRead = 4;

// --- PNG --------------------------------------------------------------------

// Limits on inflating compressed texts.
//
// Output cap for one text: a few hundred bytes of deflate data can expand to
// gigabytes, and 1 MiB is far more than any keyword rule needs.
inline constexpr size_t kPNGInflateCap = 1048576;
// Output of all texts of one file together: the cap alone still lets a file
// of thousands of small compressed texts inflate a thousand times its size,
// and the XMP scan then reads all of it. Real files hold a few texts of some
// kilobytes; 4 MiB, four texts at the cap, is never reached by them. The share
// that grows with the file (one byte of text per byte of file) keeps a large
// file's inspection within a few times the cost of reading it.
inline constexpr size_t kPNGInflateFloor = 4u << 20;
inline constexpr size_t kPNGInflatePerFileByte = 1;
// What each inflated text costs at least: setting up a stream and its first
// output block is work whether or not text comes out, so a file of many tiny
// streams spends the budget too.
inline constexpr size_t kPNGInflateMinCharge = 4096;

// A colour profile is at most this long, and inflating one stops at what a
// profile of its stream's size can plausibly be: real profiles run from a few
// hundred bytes to a few megabytes, and compress a few times at most.
inline constexpr size_t kProfileCap = size_t{64} << 20;

// --- HEIF -------------------------------------------------------------------

// Bounds on what a damaged or hostile table may make us hold in memory.
inline constexpr uint32_t kHEIFMaxEntries = 100000;  // "iinf" entries, "iloc" items
// Extents of all "iloc" items together. With offset and length sizes of 0 an
// extent takes no bytes in the table, so the item limit alone would let a
// 600 KB table declare 100000 x 65535 extents. Besides this cap, a table may
// declare no more extents than it has bytes: an honest extent takes at least
// one byte, or, with every field size 0, stands alone in an item of six.
inline constexpr size_t kHEIFMaxExtents = 1000000;
// Nested "meta" boxes entered by walkBoxes. Real files have one level; a
// deeper nest is refused rather than walked (each level costs stack).
inline constexpr int kHEIFMaxMetaDepth = 32;

}  // namespace brisdal
