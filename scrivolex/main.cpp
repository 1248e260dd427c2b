#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("scrivolex 0.0.0");
        return 0;
    }
    std::fputs("scrivolex: not built yet\n", stderr);
    return 2;
}
