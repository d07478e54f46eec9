// The movie cleaner on videos built box by box (movie_fixture.h): what goes,
// what stays byte for byte, the Live Photo identifier, the refusals, and the
// save of a video through the system's copy with the patches written over it.
#include "formats/movie/movie.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "formats/cleaners.h"
#include "movie_fixture.h"
#include "pipeline/files.h"
#include "pipeline/process.h"
#include "pipeline/report.h"
#include "platform/fsys.h"

namespace brisdal::clean {
namespace {

using namespace fixture;
namespace fs = std::filesystem;

ByteView at(const Bytes& b, size_t offset, size_t size) { return ByteView(b).subspan(offset, size); }
bool zero(ByteView b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; });
}
bool holds(const Bytes& hay, std::string_view needle) { return textOf(hay).find(needle) != std::string_view::npos; }

TEST(Movie, PhoneVideoLosesItsMetadataAndKeepsItsPicturesAndSound) {
    const builtMovie m = phoneMovie();
    const CleanOutput out = cleanMovie(m.file);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    ASSERT_EQ(out.bytes.size(), m.file.size());
    const Bytes& o = out.bytes;

    // Pictures and sound, byte for byte; the face and sensor samples and the
    // time of day, zeroed.
    for (int track : {0, 1}) {
        for (auto [offset, size] : m.samples[size_t(track)]) {
            EXPECT_TRUE(std::equal(o.begin() + ptrdiff_t(offset), o.begin() + ptrdiff_t(offset + size),
                                   m.file.begin() + ptrdiff_t(offset)));
        }
    }
    for (int track : {2, 3, 4}) {
        for (auto [offset, size] : m.samples[size_t(track)]) EXPECT_TRUE(zero(at(o, offset, size))) << track;
    }

    EXPECT_FALSE(holdsPlanted(o));
    const std::vector<std::string> expected = {"GPS-Standort",     "Kameramodell", "Seriennummer",
                                               "Besitzername",     "Software",     "Zeitstempel",
                                               "Gesichtsbereiche", "Sensordaten",  "XMP-Daten",
                                               "Inhaltsnachweise", "Bildtext",     "versteckte Daten am Dateiende"};
    EXPECT_EQ(labels(out.found), expected);
    EXPECT_EQ(out.found.orientation, 6);
    EXPECT_EQ(describe("x_clean.mov", false, out.found).find(". Ausrichtung beibehalten") != std::string::npos, true);

    // The rotation and the whole sample description but its names stay.
    EXPECT_TRUE(holds(o, textOf(kTurned90)));
    EXPECT_TRUE(holds(o, textOf(pictureBoxes())));
    // The Live Photo identifier and the slow-motion rate, their keys and
    // their items, and nothing beside them.
    EXPECT_TRUE(holds(o, kLiveIdentifier));
    EXPECT_TRUE(holds(o, "mdtacom.apple.quicktime.content.identifier"));
    EXPECT_TRUE(holds(o, textOf(listItem(5, "240.0"))));
    EXPECT_FALSE(holds(o, "location.ISO6709"));
    EXPECT_FALSE(holds(o, "+52.5200"));
    EXPECT_FALSE(holds(o, "2021-06-01"));
    // The reference to the face track is gone, the one to the chapters stays.
    EXPECT_TRUE(holds(o, textOf(box("tref", cat({box("chap", be32(6)), box("cdsc", be32(0))})))));

    // Cleaning again changes nothing and finds nothing but the rotation.
    const CleanOutput again = cleanMovie(o);
    ASSERT_TRUE(again.err.ok());
    EXPECT_EQ(again.bytes, o);
    EXPECT_TRUE(labels(again.found).empty());
    EXPECT_EQ(again.found.orientation, 6);
}

// A Live Photo's video marks its photo's frame in a track of one key; that
// track stays as it is, beside a face track that goes.
TEST(Movie, TheStillImageMarkOfALivePhotoStays) {
    const auto keyed = [](std::string_view key) {
        return plainEntry("mebx", box("keys", box("\x00\x00\x00\x01", box("keyd", cat({B("mdta"), B(key)})))));
    };
    const movieTrack picture{"vide", visualEntry("avc1", "", {}), {B("frame")}, 1, kIdentity, "", {}};
    const movieTrack still{"meta", keyed("com.apple.quicktime.still-image-time"), {Bytes{0xFF}}, 2, kIdentity, "", {}};
    const movieTrack faces{"meta", keyed("com.apple.quicktime.detected-face"), {B("face 0.1 0.2")}, 3, kIdentity, "",
                           {}};
    const builtMovie m =
        buildMovie({picture, still, faces}, keyedMeta({{"com.apple.quicktime.content.identifier", kLiveIdentifier}}));
    const CleanOutput out = cleanMovie(m.file);
    ASSERT_TRUE(out.err.ok());
    const auto [markAt, markSize] = m.samples[1][0];
    EXPECT_EQ(out.bytes[markAt], 0xFF);
    EXPECT_TRUE(holds(out.bytes, "com.apple.quicktime.still-image-time"));
    EXPECT_TRUE(holds(out.bytes, kLiveIdentifier));
    EXPECT_FALSE(holds(out.bytes, "detected-face"));
    EXPECT_EQ(labels(out.found), std::vector<std::string>({"Zeitstempel", "Gesichtsbereiche"}));
}

// The marker text planted in one place at a time, each a place a movie may
// hold words in; it never survives, and the picture's sample stays.
TEST(Movie, PlantedTextSweep) {
    const std::string planted(kPlanted);
    const Bytes text = B(planted);
    const movieTrack picture{"vide", visualEntry("avc1", "", {}), {B("frame-bytes")}, 1, kIdentity, "", {}};
    auto withTrackBox = [&](const Bytes& extra) {
        movieTrack t = picture;
        t.extra = extra;
        return buildMovie({t}, {});
    };
    struct place {
        const char* name;
        builtMovie movie;
    } places[] = {
        {"movie user data comment", buildMovie({picture}, box("udta", quickTimeText("\xA9" "cmt", planted)))},
        {"3GPP title", buildMovie({picture}, box("udta", box("titl", cat({full(0), be16(0x55C4), text, zeros(1)}))))},
        {"track XMP", withTrackBox(box("udta", box("XMP_", xmpPacket())))},
        {"track item list", withTrackBox(box("meta", cat({full(0), handlerBox("mdir", ""),
                                                         box("ilst", box("\xA9" "too", box("data", cat({be32(1), be32(0), text}))))})))},
        {"unknown track box", withTrackBox(box("prfl", text))},
        {"movie uuid", buildMovie({picture}, box("uuid", cat({zeros(16), text})))},
        {"movie padding", buildMovie({picture}, box("free", text))},
        {"key name", buildMovie({picture}, keyedMeta({{"com.example." + planted, "x"}}))},
        {"keyed list in user data", buildMovie({picture}, box("udta", box("meta", cat({full(0), handlerBox("mdta", ""),
                                                   box("keys", cat({full(0), be32(1), be32(12), B("mdtaname")})),
                                                   box("ilst", listItem(1, planted))}))))},
        {"top-level meta", buildMovie({picture}, {}, box("meta", cat({full(0), handlerBox("mdir", ""), text})))},
        {"top-level user data", buildMovie({picture}, {}, box("udta", quickTimeText("\xA9" "nam", planted)))},
        {"preview", buildMovie({picture}, {}, box("pnot", text))},
        {"top-level skip", buildMovie({picture}, {}, box("skip", text))},
        {"trailer", buildMovie({picture}, {}, cat({zeros(3), text}))},
        {"handler name", [&] {
             movieTrack t = picture;
             t.handlerName = planted;
             return buildMovie({t}, {});
         }()},
        {"compressor name", [&] {
             movieTrack t = picture;
             t.sampleEntry = visualEntry("avc1", planted.substr(0, 31), {});
             return buildMovie({t}, {});
         }()},
        {"sensor track", buildMovie({picture, {"camm", plainEntry("camm"), {text}, 2, kIdentity, "", {}}}, {})},
        {"metadata track", buildMovie({picture, {"meta", plainEntry("mett", B("text/plain")), {text}, 2, kIdentity, "", {}}}, {})},
    };
    for (const place& p : places) {
        ASSERT_TRUE(holdsPlanted(p.movie.file)) << p.name;
        const CleanOutput out = cleanMovie(p.movie.file);
        ASSERT_TRUE(out.err.ok()) << p.name << ": " << vtext(out.err);
        EXPECT_FALSE(holdsPlanted(out.bytes)) << p.name;
        const auto [at, size] = p.movie.samples[0][0];
        EXPECT_EQ(textOf(ByteView(out.bytes).subspan(at, size)), "frame-bytes") << p.name;
        EXPECT_EQ(cleanMovie(out.bytes).bytes, out.bytes) << p.name;
    }
}

TEST(Movie, KeptStretchesGiveTheSameFile) {
    const builtMovie m = phoneMovie();
    const CleanOutput copied = cleanMovie(m.file);
    const CleanOutput kept = cleanMovie(m.file, {}, 1);
    ASSERT_TRUE(kept.err.ok());
    EXPECT_FALSE(kept.kept.empty());
    EXPECT_EQ(joined(kept, m.file), copied.bytes);
    EXPECT_EQ(kept.found, copied.found);
}

// Each refusal on a file otherwise like a plain one-track video.
TEST(Movie, FilesThatDoNotAddUpAreRefused) {
    const movieTrack picture{"vide", visualEntry("avc1", "", {}), {B("frame-one"), B("frame-two")}, 1, kIdentity, "",
                             {}};
    const Bytes plain = buildMovie({picture}, {}).file;
    ASSERT_TRUE(cleanMovie(plain).err.ok());

    movieTrack outside = picture;
    outside.samples = {B("frame")};
    Bytes farOff = buildMovie({outside}, {}).file;
    {
        // The one chunk offset points 1 MB past the end.
        const std::string stco = "stco";
        const auto pos = std::search(farOff.begin(), farOff.end(), stco.begin(), stco.end()) - farOff.begin();
        const Bytes far = be32(1000000);
        std::copy(far.begin(), far.end(), farOff.begin() + pos + 12);
    }
    Bytes pastItsBox = plain;
    {
        // The chunk table declares more entries than it holds.
        const std::string stco = "stco";
        const auto pos =
            std::search(pastItsBox.begin(), pastItsBox.end(), stco.begin(), stco.end()) - pastItsBox.begin();
        pastItsBox[size_t(pos) + 11] = 9;
    }
    Bytes cut = plain;
    cut.resize(40);  // inside the media data
    const Bytes big = box("moov", zeros(size_t(kMovieBoxCap)));
    const Bytes ftyp = box("ftyp", cat({B("isom"), be32(0), B("isom")}));

    struct refusal {
        const char* name;
        Bytes file;
        const ErrorKind* err;
    } cases[] = {
        {"not a movie", B("GIF89a and then some bytes"), &errNotMovie},
        {"empty", {}, &errNotMovie},
        {"no movie box", cat({ftyp, box("mdat", B("x"))}), &errNotMovie},
        {"two movie boxes", cat({plain, box("moov", {})}), &errNotMovie},
        {"fragments", cat({plain, box("moof", box("mfhd", cat({full(0), be32(1)})))}), &errNotMovie},
        {"movie extends", buildMovie({picture}, box("mvex", box("trex", zeros(24)))).file, &errNotMovie},
        {"compressed movie box", buildMovie({picture}, box("cmov", box("dcom", B("zlib")))).file, &errNotMovie},
        {"chunk outside the file", farOff, &errNotMovie},
        {"chunk table past its box", pastItsBox, &errNotMovie},
        {"movie box over the cap", cat({ftyp, big}), &errNotMovie},
        {"media data cut short", cut, &errTruncated},
    };
    for (const refusal& c : cases) {
        const CleanOutput out = cleanMovie(c.file);
        EXPECT_TRUE(out.err.is(*c.err)) << c.name << ": " << vtext(out.err);
        EXPECT_TRUE(out.bytes.empty() && out.found == findings{}) << c.name;
    }
}

// Samples that a file places inside a box that goes are not zeroed with it:
// the file is refused instead.
TEST(Movie, SamplesUnderMetadataAreRefused) {
    const movieTrack picture{"vide", visualEntry("avc1", "", {}), {B("frame")}, 1, kIdentity, "", {}};
    // A uuid box in front of the media data, with the frame's offset moved
    // into it.
    const Bytes before = box("uuid", cat({zeros(16), B("frame")}));
    Bytes file = buildMovie({picture}, {}, {}, before).file;
    const std::string stco = "stco";
    const auto pos = std::search(file.begin(), file.end(), stco.begin(), stco.end()) - file.begin();
    const Bytes into = be32(20 + 8 + 16);
    std::copy(into.begin(), into.end(), file.begin() + pos + 12);
    EXPECT_TRUE(cleanMovie(file).err.is(errNotMovie));
}

class MovieSave : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("brisdal-movie-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    std::string write(const std::string& name, const Bytes& b) {
        std::ofstream((root / name).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return (root / name).string();
    }
    Bytes read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    fs::path root;
};

// Copy and overwrite both write what the cleaner gives in memory.
TEST_F(MovieSave, TheSavedVideoIsTheCleanedOne) {
    const builtMovie m = phoneMovie();
    const Bytes cleaned = cleanMovie(m.file).bytes;
    const std::string copyFrom = write("clip.MOV", m.file);
    const Result copy = processOne(copyFrom, false, false);
    EXPECT_EQ(copy.Action, Outcome::cleaned) << copy.Message;
    EXPECT_EQ(copy.Output, (root / "clip_clean.MOV").string());
    EXPECT_EQ(read(copy.Output), cleaned);
    EXPECT_EQ(read(copyFrom), m.file);

    const std::string replaced = write("clip.mp4", m.file);
    ::chmod(replaced.c_str(), 0640);
    const Result over = processOne(replaced, true, false);
    EXPECT_EQ(over.Action, Outcome::cleaned) << over.Message;
    EXPECT_EQ(read(replaced), cleaned);
    EXPECT_EQ(fs::status(replaced).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const Result checked = processOne(write("clip.3gp", m.file), false, true);
    EXPECT_EQ(checked.Action, Outcome::checked);
    EXPECT_FALSE(fs::exists(root / "clip_clean.3gp"));

    const Result refused = processOne(write("clip.m4v", B("no video")), false, false);
    EXPECT_EQ(refused.Action, Outcome::failed);
    EXPECT_EQ(refused.Message, "keine gültige Videodatei");
}

// A video larger than the photo limit is cleaned: it is never read whole.
// Here the photo limit's worth of padding follows the movie, as a hole.
TEST_F(MovieSave, AVideoOverThePhotoLimitIsCleaned) {
    const builtMovie m = phoneMovie();
    const std::string path = write("longer.mov", m.file);
    const uint64_t padding = kMaxFileSize;
    {
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const Bytes head = cat({be32(1), B("skip"), be64(padding)});
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), off_t(m.file.size())), ssize_t(head.size()));
        ASSERT_EQ(::ftruncate(fd, off_t(m.file.size() + padding)), 0);
        ::close(fd);
    }
    const Result r = processOne(path, false, true);
    EXPECT_EQ(r.Action, Outcome::checked) << r.Message;
    EXPECT_NE(r.Message.find("GPS-Standort"), std::string::npos);
}

// The copy tells how far it has got, and a batch turns that into its
// progress: the video counts whole once copied, before its result is told.
TEST_F(MovieSave, TheCopyTellsHowFarItHasGot) {
    const builtMovie m = phoneMovie();
    const std::string path = write("steps.mov", m.file);
    fsys::ReadFile f(path);
    ASSERT_EQ(f.status(), fsys::OpenStatus::ok);
    std::vector<uint64_t> copied;
    bool exists = false;
    const std::string scratch = (root / "steps.scratch").string();
    ASSERT_TRUE(fsys::createCopySync(scratch, f, m.file.size(), {}, exists, fsys::Rights{}, {}, [&](uint64_t n) {
                    copied.push_back(n);
                }).ok());
    ASSERT_FALSE(copied.empty());
    EXPECT_EQ(copied.back(), m.file.size());

    std::vector<double> progress;
    std::vector<size_t> seenWhenTold;
    ProcessPaths(
        {path}, false, false, [&](const Result&, size_t, size_t) { seenWhenTold.push_back(progress.size()); },
        [&](double files) { progress.push_back(files); });
    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_EQ(seenWhenTold, std::vector<size_t>{1});
}

// A file that is shorter than when it was opened fails the copy, and no
// scratch file stays.
TEST_F(MovieSave, AFileThatShrinksFailsTheCopy) {
    const builtMovie m = phoneMovie();
    const std::string path = write("shrinks.mov", m.file);
    fsys::ReadFile f(path);
    ASSERT_EQ(f.status(), fsys::OpenStatus::ok);
    ASSERT_EQ(::truncate(path.c_str(), off_t(m.file.size() / 2)), 0);
    const std::string scratch = (root / "shrinks.scratch").string();
    bool exists = false;
    const Error e = fsys::createCopySync(scratch, f, m.file.size(), {}, exists, fsys::Rights{});
    EXPECT_TRUE(e.is(errReadShort)) << vtext(e);
    EXPECT_FALSE(fs::exists(scratch));
}

}  // namespace
}  // namespace brisdal::clean
