// The process entry of the game server.
#include <malloc.h>

#include "Server.h"

int main(int argc, char** argv) {
    // The replies to many clients build large texts (a highscore list of thousands of entries) again and
    // again. By default the allocator maps each such block afresh, or gives the top of its heap back after
    // it is freed, so every reply paid for new pages (a seventh of the dispatcher thread's time at 10,000
    // players). Blocks up to 32 MiB come from the heap, and the heap keeps up to 256 MiB of free top.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    return Server::main(argc, argv);
}
