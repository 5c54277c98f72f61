// The process entry of the game server.
#include <malloc.h>

#include "Server.h"

int main(int argc, char** argv) {
    // The replies to many clients build large texts (maps, lists) again and again. By default the allocator
    // maps large blocks afresh and soon gives freed memory at the top of a heap back, so such replies kept
    // paying for fresh pages. Blocks up to 32 MiB come from the heaps (one per thread that allocates), and
    // each heap keeps up to 8 MiB of free memory at its top; the free pages inside the heaps go back when the
    // last client has left (Server's connection handling).
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    return Server::main(argc, argv);
}
