// How far a batch has got, counted in files, as the window's bar shows it.
#include "pipeline/progress.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brisdal::clean {
namespace {

// Each step of a batch of three and what is told after it: nothing where
// the count did not grow.
TEST(FileProgress, CountsCopiesInFlightAndNeverGoesBack) {
    std::vector<double> told;
    FileProgress p([&](double f) { told.push_back(f); });
    struct step {
        const char* name;
        void (*run)(FileProgress&);
        std::vector<double> want;  // told by this step
    } steps[] = {
        {"a quarter of the first file", [](FileProgress& q) { q.copied(1, 25, 100); }, {0.25}},
        {"half of it", [](FileProgress& q) { q.copied(1, 50, 100); }, {0.5}},
        {"a late, smaller count", [](FileProgress& q) { q.copied(1, 10, 100); }, {}},
        {"the third file beside it", [](FileProgress& q) { q.copied(3, 1, 4); }, {0.75}},
        {"the first copied whole", [](FileProgress& q) { q.copied(1, 100, 100); }, {1.25}},
        {"its result told: no jump", [](FileProgress& q) { q.told(1); }, {}},
        {"the second, a photo, told", [](FileProgress& q) { q.told(2); }, {2.25}},
        {"a copy of a file told already", [](FileProgress& q) { q.copied(2, 1, 2); }, {}},
        {"an empty file", [](FileProgress& q) { q.copied(3, 0, 0); }, {}},
        {"the third told", [](FileProgress& q) { q.told(3); }, {3.0}},
    };
    for (const step& s : steps) {
        told.clear();
        s.run(p);
        EXPECT_EQ(told, s.want) << s.name;
    }
    EXPECT_DOUBLE_EQ(p.files(), 3.0);
}

// Copies on several threads and results told meanwhile: every value told is
// larger than the one before, and the last is the whole batch.
TEST(FileProgress, ThreadsTellInOrder) {
    std::vector<double> told;
    FileProgress p([&](double f) { told.push_back(f); });
    std::vector<std::thread> copies;
    for (size_t place = 1; place <= 4; ++place) {
        copies.emplace_back([&p, place] {
            for (uint64_t done = 0; done <= 1000; done += 10) p.copied(place, done, 1000);
        });
    }
    for (auto& t : copies) t.join();
    p.told(4);
    ASSERT_FALSE(told.empty());
    for (size_t i = 1; i < told.size(); ++i) EXPECT_LT(told[i - 1], told[i]);
    EXPECT_DOUBLE_EQ(told.back(), 4.0);
}

}  // namespace
}  // namespace brisdal::clean
