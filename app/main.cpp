#include <cstdio>

int main(int argc, char* argv[]) {
    std::fprintf(stderr, "tarmelond: the daemon is not built yet; this executable only links the libraries.\n");
    return 1;
}
