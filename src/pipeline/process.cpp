#include "pipeline/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/errors.h"
#include "core/limits.h"
#include "core/path.h"
#include "core/text.h"
#include "formats/movie/movie.h"
#include "pipeline/batch_memory.h"
#include "platform/fsys.h"
#include "texts/sentences.h"

namespace brisdal::clean {

namespace {

// What the user reads of a refusal or failure: the sentence of its kind, or
// `otherwise` for an error of no kind the user reads of.
std::string told(const Error& e, std::string_view otherwise) {
    std::string_view s = text::sentence(e);
    return std::string(s.empty() ? otherwise : s);
}

// An exception out of one file's work: that file fails, the batch goes on.
// Called inside the catch block, to name what was thrown.
Result unexpected(const std::string& path) {
    Result u;
    u.Input = path;
    u.Action = Outcome::failed;
    u.Message = text::unexpected;
    try {
        throw;
    } catch (const std::exception& e) {
        u.Detail = std::string("exception: ") + e.what();
    } catch (...) {
        u.Detail = "exception of unknown type";
    }
    return u;
}

// The result of a cleaned file as far as it is known before saving: a
// refusal, a check, or the labels of what the copy no longer holds. True when
// the copy is to be saved. A copy that differs from its input had something
// taken out, whether or not a cleaner could name it: the sentence then never
// says that nothing was found.
bool judgeFound(const Error& err, findings& found, bool changed, bool checkOnly, Result& r);

bool judge(CleanOutput& out, ByteView in, bool checkOnly, Result& r) {
    // Compared only where the labels leave it open.
    const bool changed = out.err.ok() && labels(out.found).empty() && !sameAsInput(out, in);
    return judgeFound(out.err, out.found, changed, checkOnly, r);
}

bool judgeFound(const Error& err, findings& found, bool changed, bool checkOnly, Result& r) {
    if (err.failed()) {
        // A photo that cannot be cleaned safely is passed over; every other
        // refusal is a failure. The user reads the sentence of its kind, the
        // log the reason.
        r.Action = err.is(errHEIFUnsafe) ? Outcome::skipped : Outcome::failed;
        r.Message = told(err, err.text());
        r.Detail = err.text();
        return false;
    }
    r.Removed = labels(found);
    if (r.Removed.empty() && changed) {
        found.anyMetadata = true;
        r.Removed = labels(found);
    }
    if (checkOnly) {
        r.Action = Outcome::checked;
        r.Message = describe("", false, found);
        return false;
    }
    return true;
}

void saved(Result& r, const std::string& written, bool overwrite, const findings& found) {
    r.Action = Outcome::cleaned;
    r.Output = written;
    r.Message = describe(written, overwrite, found);
}

// A file that was not replaced because it is no longer the one read, or has
// other names, says so, as does a copy whose name would be too long; every
// other failure to save reads alike, and what the system said goes to the
// detail.
constexpr const ErrorKind* kSavingToldApart[] = {&errChangedMeanwhile, &errSeveralNames, &errNameTooLong};

void notSaved(Result& r, const Error& e) {
    const bool toldApart = std::any_of(std::begin(kSavingToldApart), std::end(kSavingToldApart),
                                       [&](const ErrorKind* k) { return e.is(*k); });
    r.Action = Outcome::failed;
    r.Message = toldApart ? told(e, text::notSaved) : std::string(text::notSaved);
    r.Detail = e.text();
}

// The copy's memory goes back to the batch on every way out.
struct GiveBack {
    BatchMemory& mem;
    Bytes& bytes;
    ~GiveBack() { mem.giveBack(std::move(bytes)); }
};

// How many files a batch prepares at once: four per core, at least 8 and at
// most 16. A copy spends most of its time waiting for its flush, and the disk
// serves several flushes about as fast as one, so far more files than cores
// are in flight; on two cores, 12 or 16 gained nothing measurable over 8.
constexpr size_t kMinInFlight = 8;
constexpr size_t kMaxInFlight = 16;
size_t filesInFlight() {
    return std::clamp<size_t>(size_t{4} * std::thread::hardware_concurrency(), kMinInFlight, kMaxInFlight);
}
// How far preparing may run ahead of the files that have their final names:
// that many staged copies wait on disk under scratch names.
constexpr size_t kAheadPerSlot = 4;
// Most files given their names between two folder flushes.
constexpr size_t kGroup = 64;

constexpr size_t kNone = static_cast<size_t>(-1);

// What preparing a file left to do besides its result.
enum class Left {
    nothing,
    // The copy found no room on the disk while other files were being
    // written: it is prepared again once it is the only one.
    noRoom,
    // The batch was stopped before the file was done: no result.
    stopped,
    // The staged copy gave its room back to an earlier file tried alone: the
    // file is prepared again when its turn comes.
    again,
};

// One file of a batch between preparing and its result.
struct Item {
    std::string path;
    // Overwriting: the earlier file of the batch that is this same file under
    // another name (a link, another letter case); this one is read only once
    // that one is replaced, as it would be one file after another.
    size_t after = kNone;
    bool ready = false;
    Left left = Left::nothing;
    bool alone = false;   // prepared while no other file was being written
    Result result;        // final unless `scratch` is set or something is left
    std::string scratch;  // the staged copy waiting for its final name
    findings found;
    ReadState read;  // what was read, checked again before it is replaced
};

// The folder part of a path as the key of its flush.
std::string folderOf(const std::string& path) { return path.substr(0, path.size() - baseName(path).size()); }

class Batch;

// Stopping is one flag for the whole process; the batches running are known
// so that a stop wakes them and can wait for them to have tidied up.
struct Running {
    std::atomic<bool> stopped{false};
    std::mutex mu;
    std::condition_variable ended;
    std::set<Batch*> batches;
};
Running& running() {
    // Never destroyed: a signal can still stop batches while the process exits.
    static Running* r = new Running;
    return *r;
}
bool interrupted() { return running().stopped.load(); }

// For the tests of stopping, which must know where a stop finds a batch
// whatever the machine's speed: BRISDAL_TEST_HOLD names the end of a path
// ("f10.jpg", "d005/f0.jpg", either separator), and a batch that reaches
// that file waits there, before reading it, until it is stopped or the file
// BRISDAL_TEST_RELEASE names exists (a test changes the tree meanwhile).
// Every file before it is done by then.
void holdForTests(const std::string& path) {
    static const std::string hold = [] {
        const char* v = std::getenv("BRISDAL_TEST_HOLD");
        std::string h = v ? v : "";
        std::replace(h.begin(), h.end(), '\\', '/');
        return h;
    }();
    if (hold.empty()) return;
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p != hold && !p.ends_with("/" + hold)) return;
    const char* release = std::getenv("BRISDAL_TEST_RELEASE");
    while (!interrupted() && !(release && *release && !fsys::definitelyMissing(release)))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Thrown out of the wait for memory when the batch is stopped meanwhile.
struct Interrupted {};

// Files are read, cleaned, written under scratch names and flushed by
// `slots` threads side by side; the calling thread gives them their final
// names strictly in batch order and reports each result once the folder flush
// covering it is done. Everything that decides a name or a text happens in
// that order, so the outcome is that of one file after another; only the
// slow parts overlap. A full disk is the one thing the files in flight share
// that one file after another would not: a copy that finds no room is written
// again when nothing else is being written.
class Batch {
public:
    Batch(std::vector<Item> items, bool overwrite, bool checkOnly, CleanFn clean, const ResultSink& sink,
          std::vector<Result>& results, size_t total, FileProgress* progress = nullptr)
        : progress_(progress),
          items_(std::move(items)),
          overwrite_(overwrite),
          checkOnly_(checkOnly),
          clean_(clean),
          sink_(sink),
          results_(results),
          total_(total),
          budget_(kMaxInFlight + 1, kFlightMemory) {}

    void run();
    // Makes every wait look at the stop again.
    void wake() {
        std::lock_guard<std::mutex> lock(mu_);
        cv_.notify_all();
    }

private:
    size_t turn(size_t cursor, bool slots);
    void work(size_t slot);
    void prepare(size_t slot, size_t index, BatchMemory& mem);
    void prepareMovie(size_t slot, size_t index, BatchMemory& mem);
    void prepareHere(size_t index, bool alone);
    void admit(size_t slot, size_t index, size_t size, BatchMemory& mem);
    size_t commit(size_t from, size_t to);
    void tellFinal(size_t from);
    void report(const Result& r);
    // Waits until `until` holds; meanwhile, when another slot waits for
    // memory, lets go of what this one keeps between files.
    template <class Pred>
    void waitFor(std::unique_lock<std::mutex>& lock, size_t slot, BatchMemory& mem, Pred until);
    void letGo(std::unique_lock<std::mutex>& lock, size_t slot, BatchMemory& mem);

    FileProgress* const progress_;  // none: nobody asks how far a copy has got
    std::vector<Item> items_;
    const bool overwrite_, checkOnly_;
    const CleanFn clean_;
    const ResultSink& sink_;
    std::vector<Result>& results_;
    const size_t total_;

    std::mutex mu_;
    std::condition_variable cv_;
    size_t next_ = 0;       // the next file to prepare
    size_t committed_ = 0;  // files before this one have their results
    size_t ahead_ = 0;
    size_t busy_ = 0;       // files the slots are preparing now
    bool holding_ = false;  // the slots start no file: one is written alone
    bool stop_ = false;
    FlightBudget budget_;
    std::set<size_t> roomWaiters_;  // files waiting for memory, by position
    // The calling thread's memory and share of the budget, for the files it
    // prepares itself.
    BatchMemory own_;
    static constexpr size_t kOwnSlot = kMaxInFlight;
};

template <class Pred>
void Batch::waitFor(std::unique_lock<std::mutex>& lock, size_t slot, BatchMemory& mem, Pred until) {
    for (;;) {
        cv_.wait(lock, [&] { return until() || (!roomWaiters_.empty() && budget_.charged(slot) > 0); });
        if (until()) return;
        letGo(lock, slot, mem);
    }
}

void Batch::letGo(std::unique_lock<std::mutex>& lock, size_t slot, BatchMemory& mem) {
    budget_.charge(slot, 0);
    lock.unlock();
    mem = BatchMemory();  // large blocks take a moment to unmap
    lock.lock();
    cv_.notify_all();
}

void Batch::admit(size_t slot, size_t index, size_t size, BatchMemory& mem) {
    std::unique_lock<std::mutex> lock(mu_);
    // Files get memory in batch order: a later small file never overtakes an
    // earlier large one that waits for the others to finish.
    auto first = [&] { return roomWaiters_.empty() || *roomWaiters_.begin() >= index; };
    uint64_t want = mem.heldWith(size);
    if (!first() || !budget_.allows(slot, want)) {
        if (budget_.charged(slot) > 0) {
            letGo(lock, slot, mem);
            want = mem.heldWith(size);
        }
        roomWaiters_.insert(index);
        cv_.wait(lock, [&] { return stop_ || interrupted() || (first() && budget_.allows(slot, want)); });
        roomWaiters_.erase(index);
        cv_.notify_all();
        if (interrupted()) throw Interrupted{};
    }
    budget_.charge(slot, want);
}

void Batch::prepare(size_t slot, size_t index, BatchMemory& mem) {
    Item& it = items_[index];
    Result& r = it.result;
    r.Input = it.path;
    try {
        // Between the steps: a stopped batch starts none of them.
        holdForTests(it.path);
        if (interrupted()) throw Interrupted{};
        if (clean_ == cleanBytes && isMovie(it.path)) return prepareMovie(slot, index, mem);
        FileBuffer& buf = mem.input();
        Error e = readInto(
            it.path, buf, [&](size_t n) { admit(slot, index, n, mem); }, &it.read);
        if (e.failed()) {
            r.Action = Outcome::failed;
            r.Message = told(e, e.text());
            r.Detail = e.text();
            return;
        }
        if (interrupted()) throw Interrupted{};
        CleanOutput out = clean_(it.path, buf.view(), mem.take(), kKeepFrom);
        GiveBack back{mem, out.bytes};
        if (!judge(out, buf.view(), checkOnly_, r)) return;
        if (interrupted()) throw Interrupted{};
        if (Error e = stage(it.path, piecesOf(out, buf.view()), it.scratch, &it.read, overwrite_); e.failed()) {
            notSaved(r, e);
            if (e.is(errNoRoom) && !it.alone) it.left = Left::noRoom;
            return;
        }
        it.found = out.found;
    } catch (const Interrupted&) {
        it.left = Left::stopped;
    } catch (...) {
        if (!it.scratch.empty()) fsys::removeFile(it.scratch);
        it.scratch.clear();
        it.result = unexpected(it.path);
    }
}

// A video is never read whole: its boxes are read, and its copy is the
// system's copy of the file with the cleaner's patches written over it. What
// it holds in memory is the movie box, and that is what the budget counts.
// Runs inside prepare's guard.
void Batch::prepareMovie(size_t slot, size_t index, BatchMemory& mem) {
    Item& it = items_[index];
    Result& r = it.result;
    fsys::ReadFile f(it.path, it.read.named);
    uint64_t size = 0;
    if (Error e = openChecked(f, it.path, size, &it.read); e.failed()) {
        r.Action = Outcome::failed;
        r.Message = told(e, e.text());
        r.Detail = e.text();
        return;
    }
    moviePlan plan = planMovie([&](uint64_t at, uint8_t* p, size_t n) { return f.readAt(at, p, n); }, size,
                               [&](uint64_t held) { admit(slot, index, size_t(held), mem); });
    if (!judgeFound(plan.err, plan.found, !plan.patches.empty(), checkOnly_, r)) return;
    if (interrupted()) throw Interrupted{};
    std::vector<fsys::Patch> patches;
    patches.reserve(plan.patches.size());
    for (const moviePatch& p : plan.patches) patches.push_back({p.at, p.bytes, p.zeros});
    // A long copy stops with the batch; its scratch file goes with it. How
    // far it has got moves the progress within the file; its place among
    // the results follows those told before the batch began.
    const size_t place = total_ - items_.size() + index + 1;
    auto copied = [&](uint64_t done) {
        if (progress_) progress_->copied(place, done, size);
    };
    if (Error e = stageCopy(it.path, f, size, patches, it.scratch, &it.read, overwrite_, interrupted, copied);
        e.failed()) {
        if (interrupted()) throw Interrupted{};
        notSaved(r, e);
        if (e.is(errNoRoom) && !it.alone) it.left = Left::noRoom;
        return;
    }
    it.found = plan.found;
}

// Prepares the file at the cursor on the calling thread: one whose staged
// copy gave its room back, or (`alone`) one that found no room while others
// were being written. That one waits until no other file is being written,
// and the later files staged meanwhile give their room back first: the disk
// then holds what it would hold one file after another.
void Batch::prepareHere(size_t index, bool alone) {
    std::vector<std::string> giveBack;
    std::unique_lock<std::mutex> lock(mu_);
    if (alone) {
        holding_ = true;
        cv_.wait(lock, [&] { return busy_ == 0 || interrupted(); });
        for (size_t j = index + 1; j < items_.size(); ++j) {
            Item& later = items_[j];
            if (!later.ready || later.scratch.empty()) continue;
            giveBack.push_back(std::move(later.scratch));
            later.scratch.clear();
            later.left = Left::again;
        }
    }
    Item& it = items_[index];
    it.ready = false;
    it.left = Left::nothing;
    it.alone = alone;
    it.result = {};
    it.found = {};
    lock.unlock();
    for (const auto& s : giveBack) fsys::removeFile(s);
    prepare(kOwnSlot, index, own_);
    lock.lock();
    it.ready = true;
    holding_ = false;
    budget_.charge(kOwnSlot, 0);
    lock.unlock();
    own_ = BatchMemory();
    cv_.notify_all();
}

void Batch::work(size_t slot) {
    BatchMemory mem;
    std::unique_lock<std::mutex> lock(mu_);
    auto halted = [&] { return stop_ || interrupted(); };
    for (;;) {
        waitFor(lock, slot, mem,
                [&] { return halted() || next_ >= items_.size() || (!holding_ && next_ < committed_ + ahead_); });
        if (halted() || next_ >= items_.size()) break;
        const size_t index = next_++;
        const size_t after = items_[index].after;
        waitFor(lock, slot, mem, [&] { return halted() || (!holding_ && (after == kNone || committed_ > after)); });
        if (halted()) break;
        ++busy_;
        lock.unlock();
        prepare(slot, index, mem);
        lock.lock();
        --busy_;
        items_[index].ready = true;
        budget_.charge(slot, mem.held());
        cv_.notify_all();
        if (!roomWaiters_.empty()) letGo(lock, slot, mem);
    }
    budget_.charge(slot, 0);
    lock.unlock();
    cv_.notify_all();
}

void Batch::report(const Result& r) {
    results_.push_back(r);
    if (sink_) sink_(results_.back(), results_.size(), total_);
    if (progress_) progress_->told(results_.size());
}

size_t Batch::commit(size_t from, size_t to) {
    // Final names in batch order, then one flush per folder for all of them:
    // no result is told before the flush that makes its name durable.
    std::vector<std::pair<std::string, std::string>> folders;  // folder, a file written there
    size_t i = from;
    for (; i < to && !interrupted(); ++i) {
        Item& it = items_[i];
        if (it.scratch.empty()) continue;
        try {
            std::string written;
            Error e =
                overwrite_ ? placeOverwrite(it.path, it.scratch, &it.read) : placeCopy(it.path, it.scratch, written);
            it.scratch.clear();
            if (e.failed()) {
                notSaved(it.result, e);
                continue;
            }
            if (overwrite_) written = it.path;
            saved(it.result, written, overwrite_, it.found);
            // A link's folder is not the one that changed.
            const std::string& placed = overwrite_ && !it.read.own.empty() ? it.read.own : written;
            std::string folder = folderOf(placed);
            if (std::none_of(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; }))
                folders.emplace_back(std::move(folder), placed);
        } catch (...) {
            if (!it.scratch.empty()) fsys::removeFile(it.scratch);
            it.scratch.clear();
            it.result = unexpected(it.path);
        }
    }
    for (const auto& f : folders) fsys::syncParentDir(f.second);
    return i;
}

// A stopped batch still tells the results that are final, as far as they
// follow each other from `from` on: a file that was given up without writing
// anything, or only checked. A staged copy never got its name and is not told.
void Batch::tellFinal(size_t from) {
    size_t end = from;
    {
        std::lock_guard<std::mutex> lock(mu_);
        while (end < items_.size() && items_[end].ready && items_[end].left == Left::nothing &&
               items_[end].scratch.empty())
            ++end;
    }
    for (size_t i = from; i < end; ++i) report(items_[i].result);
}

// Known to stopBatches from before a batch's first file to after its last
// scratch file is gone.
struct Enrolment {
    Batch* b;
    explicit Enrolment(Batch* batch) : b(batch) {
        std::lock_guard<std::mutex> l(running().mu);
        running().batches.insert(b);
    }
    ~Enrolment() {
        std::lock_guard<std::mutex> l(running().mu);
        running().batches.erase(b);
        running().ended.notify_all();
    }
};

void Batch::run() {
    const size_t n = items_.size();
    const size_t slots = std::min(filesInFlight(), n);
    ahead_ = slots * kAheadPerSlot;
    Enrolment enrol(this);
    std::vector<std::thread> threads;
    if (n > 1 && !interrupted()) {
        try {
            for (size_t s = 0; s < slots; ++s) threads.emplace_back([this, s] { work(s); });
        } catch (...) {
            // No more threads to be had: the ones started do the work.
        }
    }
    // Whatever way this ends, no thread outlives the batch and no staged copy
    // outlives its file's turn.
    struct Finish {
        Batch& b;
        std::vector<std::thread>& threads;
        ~Finish() {
            {
                std::lock_guard<std::mutex> l(b.mu_);
                b.stop_ = true;
            }
            b.cv_.notify_all();
            for (auto& t : threads) t.join();
            for (auto& it : b.items_) {
                if (!it.scratch.empty()) fsys::removeFile(it.scratch);
            }
        }
    } finish{*this, threads};

    // kNone, the end of a stopped batch, ends the loop too.
    for (size_t cursor = 0; cursor < n;) cursor = turn(cursor, !threads.empty());
}

// The turn of the file at `cursor`: once it is prepared (here, without
// slots), it and the prepared files right behind it get their final names and
// their results are told. Returns where the next turn starts, kNone when the
// batch was stopped.
size_t Batch::turn(size_t cursor, bool slots) {
    if (interrupted()) {
        tellFinal(cursor);
        return kNone;
    }
    Item& it = items_[cursor];
    if (!slots) {
        // One file after another already: no room is final at once.
        it.alone = true;
        prepare(kOwnSlot, cursor, own_);
        it.ready = true;
    } else {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return it.ready || interrupted(); });
        if (!it.ready) return cursor;
    }
    while (it.left == Left::again || (it.left == Left::noRoom && !it.alone))
        prepareHere(cursor, it.left == Left::noRoom);
    if (it.left == Left::stopped) {
        tellFinal(cursor);
        return kNone;
    }
    it.left = Left::nothing;  // no room even alone: the failure stands
    size_t end = cursor + 1;
    if (slots) {
        std::lock_guard<std::mutex> lock(mu_);
        while (end < items_.size() && end - cursor < kGroup && items_[end].ready && items_[end].left == Left::nothing)
            ++end;
    }
    end = commit(cursor, end);
    {
        std::lock_guard<std::mutex> l(mu_);
        committed_ = end;
    }
    cv_.notify_all();
    for (size_t i = cursor; i < end; ++i) report(items_[i].result);
    return end;
}

std::vector<Result> runPaths(const std::vector<std::string>& paths, bool overwrite, bool checkOnly, CleanFn clean,
                             const ResultSink& sink, const ProgressSink& progress = {}) {
    if (checkOnly) overwrite = false;
    if (!checkOnly) tidyNamed(paths);
    Expansion ex = expand(paths, interrupted);
    std::vector<Item> items;
    std::set<std::string> seen;
    std::map<fsys::FileId, size_t, bool (*)(const fsys::FileId&, const fsys::FileId&)> lastOf(
        [](const fsys::FileId& a, const fsys::FileId& b) {
            return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
        });
    for (size_t i = 0; i < ex.files.size(); ++i) {
        std::string& f = ex.files[i];
        std::string abs;
        if (fsys::absolutePath(f, abs)) {
            if (!seen.insert(abs).second) continue;
        }
        Item it;
        fsys::FileId id;
        if (overwrite && fsys::fileId(f, id)) {
            auto [pos, fresh] = lastOf.try_emplace(id, items.size());
            if (!fresh) {
                it.after = pos->second;
                pos->second = items.size();
            }
        }
        it.path = std::move(f);
        it.read.named = ex.named[i];
        items.push_back(std::move(it));
    }
    const size_t total = ex.early.size() + items.size();
    std::vector<Result> results;
    results.reserve(total);
    for (auto& r : ex.early) {
        results.push_back(std::move(r));
        if (sink) sink(results.back(), results.size(), total);
    }
    std::optional<FileProgress> counted;
    if (progress) {
        counted.emplace(progress);
        counted->told(results.size());
    }
    Batch(std::move(items), overwrite, checkOnly, clean, sink, results, total, counted ? &*counted : nullptr).run();
    return results;
}

}  // namespace

std::vector<Result> ProcessPaths(const std::vector<std::string>& paths, bool overwrite, bool checkOnly,
                                 const ResultSink& sink) {
    return ProcessPathsWith(paths, overwrite, checkOnly, cleanBytes, sink);
}

std::vector<Result> ProcessPaths(const std::vector<std::string>& paths, bool overwrite, bool checkOnly,
                                 const ResultSink& sink, const ProgressSink& progress) {
    return runPaths(paths, overwrite, checkOnly, cleanBytes, sink, progress);
}

void stopBatches() {
    Running& r = running();
    r.stopped.store(true);
    std::lock_guard<std::mutex> lock(r.mu);
    for (Batch* b : r.batches) b->wake();
}

bool batchesStopped() { return interrupted(); }

bool waitBatchesEnded(std::chrono::milliseconds limit) {
    Running& r = running();
    std::unique_lock<std::mutex> lock(r.mu);
    return r.ended.wait_for(lock, limit, [&] { return r.batches.empty(); });
}

void resumeBatches() { running().stopped.store(false); }

std::vector<Result> ProcessPathsWith(const std::vector<std::string>& paths, bool overwrite, bool checkOnly,
                                     CleanFn clean, const ResultSink& sink) {
    return runPaths(paths, overwrite, checkOnly, clean, sink);
}

Result processOne(const std::string& path, bool overwrite, bool checkOnly) {
    return processOneWith(path, overwrite, checkOnly, cleanBytes);
}

Result processOneWith(const std::string& path, bool overwrite, bool checkOnly, CleanFn clean) {
    // A single file is a batch of one.
    std::vector<Result> results = runPaths({path}, overwrite, checkOnly, clean, {});
    if (results.size() == 1) return results.front();
    // Stopped before the file was done: it was left as it was.
    Result r;
    r.Input = path;
    notSaved(r, Error::msg("stopped before the file was done"));
    return r;
}

}  // namespace brisdal::clean
