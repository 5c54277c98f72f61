// The process entry of the game server.
#include "Server.h"

int main(int argc, char** argv) {
    return Server::main(argc, argv);
}
