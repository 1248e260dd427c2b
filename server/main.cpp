#include <cstdio>

int main() {
    std::fputs("lorewell-server: not built yet\n", stderr);
    return 1;
}
