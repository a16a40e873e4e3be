// The DOS memory pool: first fit, coalescing frees, a true largest block, exhaustion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include <vextra/platform/dosmem.h>

using namespace vextra;

namespace {

class DosMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("DOSMEM", "16", 1);  // 16 KB: 1024 paragraphs
        dos_mem_reset();
    }
    void TearDown() override {
        ::unsetenv("DOSMEM");
        dos_mem_reset();
    }
    static uint16_t largest() {
        uint16_t l = 0;
        EXPECT_EQ(dos_alloc(0xFFFF, &l), nullptr);
        return l;
    }
};

TEST_F(DosMemory, FirstFitReusesTheFirstHoleAndFreesCoalesce) {
    EXPECT_EQ(largest(), 1024);
    auto* a = static_cast<unsigned char*>(dos_alloc(100, nullptr));
    auto* b = static_cast<unsigned char*>(dos_alloc(200, nullptr));
    auto* c = static_cast<unsigned char*>(dos_alloc(300, nullptr));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b - a, 100 * 16);
    EXPECT_EQ(c - b, 200 * 16);
    std::memset(a, 1, 100 * 16);
    std::memset(c, 3, 300 * 16);
    EXPECT_EQ(largest(), 424);

    ASSERT_EQ(dos_free(b), 0);
    EXPECT_EQ(largest(), 424);  // the 200-paragraph hole is smaller
    auto* d = static_cast<unsigned char*>(dos_alloc(150, nullptr));
    EXPECT_EQ(d, b);  // the first hole that fits, not the last
    auto* e = static_cast<unsigned char*>(dos_alloc(60, nullptr));
    EXPECT_EQ(e, c + 300 * 16);  // 50 left in the hole: too small
    EXPECT_EQ(largest(), 364);

    ASSERT_EQ(dos_free(a), 0);
    ASSERT_EQ(dos_free(d), 0);  // joins a, d and the 50 after d
    EXPECT_EQ(largest(), 364);
    auto* f = static_cast<unsigned char*>(dos_alloc(300, nullptr));
    EXPECT_EQ(f, a);  // the joined hole (300) at the front
    EXPECT_EQ(c[0], 3);  // neighbours untouched
    EXPECT_EQ(c[300 * 16 - 1], 3);

    for (void* p : {static_cast<void*>(c), static_cast<void*>(e), static_cast<void*>(f)})
        EXPECT_EQ(dos_free(p), 0);
    EXPECT_EQ(largest(), 1024);  // one block again
}

TEST_F(DosMemory, ExhaustionAndBadBlocks) {
    void* all = dos_alloc(1024, nullptr);
    ASSERT_NE(all, nullptr);
    uint16_t l = 77;
    EXPECT_EQ(dos_alloc(1, &l), nullptr);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(dos_free(static_cast<char*>(all) + 16), 9);  // inside a block, not its start
    int local;
    EXPECT_EQ(dos_free(&local), 9);
    EXPECT_EQ(dos_free(nullptr), 9);
    EXPECT_EQ(dos_free(all), 0);
    EXPECT_EQ(dos_free(all), 9);  // not twice
    EXPECT_EQ(largest(), 1024);
}

// How many of the whole pages in [p, p + n) are in memory.
int resident_pages(const unsigned char* p, std::size_t n) {
    const auto page = static_cast<std::uintptr_t>(4096);
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + n) / page * page;
    if (to <= from) return 0;
    unsigned char vec[64] = {};
    const std::size_t count = (to - from) / page;
    if (count > sizeof vec || mincore(reinterpret_cast<void*>(from), to - from, vec) != 0)
        return -1;
    int in = 0;
    for (std::size_t i = 0; i < count; ++i) in += vec[i] & 1;
    return in;
}

TEST_F(DosMemory, AFreedBlockGivesItsWholePagesBackAndLeavesItsNeighbours) {
    auto* a = static_cast<unsigned char*>(dos_alloc(100, nullptr));
    auto* b = static_cast<unsigned char*>(dos_alloc(700, nullptr));
    auto* c = static_cast<unsigned char*>(dos_alloc(100, nullptr));
    ASSERT_TRUE(a && b && c);
    std::memset(a, 1, 100 * 16);
    std::memset(b, 2, 700 * 16);
    std::memset(c, 3, 100 * 16);
    ASSERT_GT(resident_pages(b, 700 * 16), 0);

    ASSERT_EQ(dos_free(b), 0);
    EXPECT_EQ(resident_pages(b, 700 * 16), 0);
    // The pages b shared with its neighbours are theirs too: kept.
    EXPECT_EQ(a[100 * 16 - 1], 1);
    EXPECT_EQ(c[0], 3);
    EXPECT_EQ(c[100 * 16 - 1], 3);

    ASSERT_EQ(dos_free(a), 0);  // joined with b's hole: the page a began on goes too
    EXPECT_EQ(resident_pages(a, 800 * 16), 0);
    EXPECT_EQ(c[0], 3);

    // A block handed out again over given-back pages is usable memory.
    auto* d = static_cast<unsigned char*>(dos_alloc(800, nullptr));
    ASSERT_EQ(d, a);
    std::memset(d, 4, 800 * 16);
    EXPECT_EQ(d[800 * 16 - 1], 4);
    EXPECT_EQ(c[0], 3);
    EXPECT_EQ(dos_free(c), 0);
    EXPECT_EQ(dos_free(d), 0);
}

TEST_F(DosMemory, PoolSizeFromTheEnvironment) {
    struct {
        const char* value;
        uint16_t paras;
    } cases[] = {
        {nullptr, 32768}, {"", 32768},    {"abc", 32768},  {"0", 32768},
        {"1", 64},        {"640", 40960}, {"4096", 65472},  // kept to what 16-bit paragraph counts can tell
    };
    for (const auto& c : cases) {
        if (c.value) ::setenv("DOSMEM", c.value, 1);
        else ::unsetenv("DOSMEM");
        dos_mem_reset();
        EXPECT_EQ(largest(), c.paras) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
