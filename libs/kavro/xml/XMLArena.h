// XMLArena: the memory of the elements and attribute lists of one parsed document, handed out in order
// from a few large blocks instead of one heap allocation each.
//
// Ownership: every piece handed out holds the arena, and so does the parse while it runs (Scope); the
// blocks are freed when the last holder lets go. A node kept after the rest of its document is dropped thus
// keeps the document's blocks alive with it; a node or list built outside a parse, or grown after it, uses
// the ordinary heap.
//
// Threads: pieces come from the arena only on the thread that parses, while its Scope is open (the arena is
// found through a thread-local pointer, so no allocator carries it). Pieces may be released on any thread:
// the count of holders is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

namespace kavro::xml {

class XMLArena final {
  public:
    // Opens an arena for one parse on this thread; the first block is sized from the text's length.
    class Scope final {
      public:
        explicit Scope(size_t textSize);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        XMLArena* arena;
        XMLArena* outer;
    };

    // An allocator without state: from the open arena of this thread, else from the heap. Every piece
    // carries a small header saying where it came from, so any instance may free any piece.
    template <class T>
    struct Allocator {
        using value_type = T;
        Allocator() noexcept = default;
        template <class U>
        Allocator(const Allocator<U>&) noexcept {}
        T* allocate(size_t n) { return static_cast<T*>(XMLArena::allocate(n * sizeof(T))); }
        void deallocate(T* p, size_t n) noexcept { XMLArena::deallocate(p, n * sizeof(T)); }
        template <class U>
        bool operator==(const Allocator<U>&) const noexcept {
            return true;
        }
    };

    static void* allocate(size_t bytes);
    static void deallocate(void* piece, size_t bytes) noexcept;

  private:
    struct Block;
    explicit XMLArena(size_t firstBlock);
    ~XMLArena();
    void* take(size_t bytes);
    void release() noexcept;

    // Pieces alive plus, while a scope is open, its hold; see kBias.
    std::atomic<size_t> holders;
    // Pieces handed out so far, counted on the parsing thread only.
    size_t handedOut = 0;
    Block* blocks = nullptr;
    char* at = nullptr;
    char* limit = nullptr;
    size_t nextBlock;
};

}  // namespace kavro::xml
