#include "kavro/xml/XMLArena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KAVRO_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KAVRO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KAVRO_POISON(p, n) ((void)(p), (void)(n))
#define KAVRO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kavro::xml {

namespace {

// Every piece starts with a header naming its arena (null for the heap); it keeps the piece aligned.
constexpr size_t kHeader = alignof(std::max_align_t);
constexpr size_t kSmallestBlock = 1024;
constexpr size_t kLargestBlock = 256 * 1024;

// Pieces are handed out in whole headers' sizes, so every piece stays aligned.
constexpr size_t roundUp(size_t bytes) {
    return (bytes + kHeader - 1) / kHeader * kHeader;
}

thread_local XMLArena* openArena = nullptr;

// The hold of an open scope. Pieces handed out are counted on the parsing thread alone and added when the
// scope closes; until then the bias keeps the count of holders from reaching zero, even when pieces are
// freed during the parse.
constexpr size_t kBias = size_t{1} << 62;

}  // namespace

struct XMLArena::Block {
    Block* next;
    size_t size;
};

XMLArena::Scope::Scope(size_t textSize) : arena(new XMLArena(textSize)), outer(openArena) {
    openArena = arena;
}

XMLArena::Scope::~Scope() {
    openArena = outer;
    // The pieces handed out join the holders in one step, as the parse's own hold (the bias) goes.
    const size_t change = kBias - arena->handedOut;
    if (arena->holders.fetch_sub(change, std::memory_order_acq_rel) == change) delete arena;
}

XMLArena::XMLArena(size_t textSize)
    : holders(kBias), nextBlock(std::clamp(textSize * 2, kSmallestBlock, kLargestBlock)) {}

XMLArena::~XMLArena() {
    for (Block* b = blocks; b != nullptr;) {
        Block* next = b->next;
        KAVRO_UNPOISON(b, b->size);
        ::operator delete(static_cast<void*>(b));
        b = next;
    }
}

void* XMLArena::take(size_t bytes) {
    bytes = roundUp(bytes);
    if (static_cast<size_t>(limit - at) < bytes) {
        const size_t size = std::max(nextBlock, bytes + kHeader);
        auto* block = static_cast<Block*>(::operator new(size));
        block->next = blocks;
        block->size = size;
        blocks = block;
        at = reinterpret_cast<char*>(block) + kHeader;
        limit = reinterpret_cast<char*>(block) + size;
        KAVRO_POISON(at, static_cast<size_t>(limit - at));
        nextBlock = std::min(nextBlock * 2, kLargestBlock);
    }
    char* piece = at;
    at += bytes;
    KAVRO_UNPOISON(piece, bytes);
    return piece;
}

void XMLArena::release() noexcept {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void* XMLArena::allocate(size_t bytes) {
    XMLArena* arena = openArena;
    char* piece;
    if (arena != nullptr) {
        piece = static_cast<char*>(arena->take(kHeader + bytes));
        ++arena->handedOut;
    } else {
        piece = static_cast<char*>(::operator new(kHeader + bytes));
    }
    *reinterpret_cast<XMLArena**>(piece) = arena;
    KAVRO_POISON(piece, kHeader);
    return piece + kHeader;
}

void XMLArena::deallocate(void* p, size_t bytes) noexcept {
    char* piece = static_cast<char*>(p) - kHeader;
    KAVRO_UNPOISON(piece, kHeader);
    XMLArena* arena = *reinterpret_cast<XMLArena**>(piece);
    if (arena == nullptr) {
        ::operator delete(piece);
        return;
    }
    // The piece is not reused; poisoning it lets the sanitizer catch a use after free. All of it as taken,
    // rounded up like the arena hands it out: the sanitizer cannot poison the start of a partly used granule,
    // so the last bytes of an odd-sized piece would stay usable otherwise.
    KAVRO_POISON(piece, roundUp(kHeader + bytes));
    arena->release();
}

}  // namespace kavro::xml
