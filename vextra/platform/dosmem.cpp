// DOS memory: a fixed pool of 16-byte paragraphs handed out first fit, so that the largest
// free block is a true figure and running out happens as it would under DOS.
#include <vextra/platform/dosmem.h>
#include <vextra/platform/sparse.h>

#include <cstdlib>
#include <map>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vextra {

namespace {

constexpr uint16_t DOS_BAD_BLOCK = 9;
constexpr long DEFAULT_KB = 512;
// Paragraph counts are 16-bit, and a request for FFFFh paragraphs must always be refused
// (that is how the largest free block is asked for).
constexpr long MAX_KB = 1023;

// The pool's memory is the largest pool there may be, kept with the program's data: a page
// the program never touches costs nothing, and there is nothing to map.
SPARSE_BEGIN
SPARSE alignas(4096) unsigned char pool_memory[MAX_KB * 1024];
SPARSE_END

struct pool_t {
    unsigned char* mem = nullptr;
    uint32_t paras = 0;
    std::map<uint32_t, uint32_t> free_blocks;  // start paragraph -> length, by address
    std::map<uint32_t, uint32_t> used_blocks;
    bool ready = false;
};

pool_t& pool() {
    static pool_t p;
    return p;
}

long pool_kb() {
    const char* v = std::getenv("DOSMEM");
    if (!v || !*v) return DEFAULT_KB;
    char* end = nullptr;
    long kb = std::strtol(v, &end, 10);
    if (*end != 0 || kb < 1) return DEFAULT_KB;
    return kb > MAX_KB ? MAX_KB : kb;
}

void setup(pool_t& p) {
    if (p.mem) POOL_UNPOISON(p.mem, static_cast<std::size_t>(p.paras) * 16);
    p.paras = static_cast<uint32_t>(pool_kb() * 64);
    p.mem = pool_memory;
    p.free_blocks.clear();
    p.used_blocks.clear();
    p.free_blocks[0] = p.paras;
    POOL_POISON(p.mem, static_cast<std::size_t>(p.paras) * 16);
    p.ready = true;
}

pool_t& ready_pool() {
    pool_t& p = pool();
    if (!p.ready) setup(p);
    return p;
}

// The whole pages of a free block go back to the system, so that a buffer freed does not keep
// its pages for the rest of the run; touched again, they come back as zeros.
void give_back(const pool_t& p, uint32_t start, uint32_t len) {
    constexpr std::size_t page = 4096;
    const std::size_t from = (static_cast<std::size_t>(start) * 16 + page - 1) / page * page;
    const std::size_t to = static_cast<std::size_t>(start + len) * 16 / page * page;
    if (to > from) madvise(p.mem + from, to - from, MADV_DONTNEED);
}

uint16_t largest_free(const pool_t& p) {
    uint32_t best = 0;
    for (const auto& [start, len] : p.free_blocks)
        if (len > best) best = len;
    return static_cast<uint16_t>(best > 0xFFFF ? 0xFFFF : best);
}

}  // namespace

void* dos_alloc(uint16_t paragraphs, uint16_t* largest_paras) {
    pool_t& p = ready_pool();
    uint32_t want = paragraphs ? paragraphs : 1;  // a block always owns its address
    for (auto it = p.free_blocks.begin(); it != p.free_blocks.end(); ++it) {
        if (it->second < want) continue;
        uint32_t start = it->first, len = it->second;
        p.free_blocks.erase(it);
        if (len > want) p.free_blocks[start + want] = len - want;
        p.used_blocks[start] = want;
        unsigned char* block = p.mem + static_cast<std::size_t>(start) * 16;
        POOL_UNPOISON(block, static_cast<std::size_t>(want) * 16);
        return block;
    }
    if (largest_paras) *largest_paras = largest_free(p);
    return nullptr;
}

uint16_t dos_free(void* block) {
    pool_t& p = ready_pool();
    auto* b = static_cast<unsigned char*>(block);
    unsigned char* base = p.mem;
    if (!b || b < base || b >= base + static_cast<std::size_t>(p.paras) * 16) return DOS_BAD_BLOCK;
    std::size_t off = static_cast<std::size_t>(b - base);
    if (off % 16) return DOS_BAD_BLOCK;
    uint32_t start = static_cast<uint32_t>(off / 16);
    auto used = p.used_blocks.find(start);
    if (used == p.used_blocks.end()) return DOS_BAD_BLOCK;
    uint32_t len = used->second;
    p.used_blocks.erase(used);
    POOL_POISON(b, static_cast<std::size_t>(len) * 16);

    // Join the neighbours that are free, so a freed pool is one block again.
    auto next = p.free_blocks.find(start + len);
    if (next != p.free_blocks.end()) {
        len += next->second;
        p.free_blocks.erase(next);
    }
    auto after = p.free_blocks.lower_bound(start);
    if (after != p.free_blocks.begin()) {
        auto prev = std::prev(after);
        if (prev->first + prev->second == start) {
            prev->second += len;
            give_back(p, prev->first, prev->second);
            return 0;
        }
    }
    p.free_blocks[start] = len;
    give_back(p, start, len);
    return 0;
}

void dos_mem_reset() { setup(pool()); }

}  // namespace vextra
