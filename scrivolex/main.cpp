#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace {

// A large document builds a large tree, and in small pages the kernel takes a
// fault per 4 KiB of it: a third of the time on a 20 MB part. glibc backs its heap
// with transparent huge pages when GLIBC_TUNABLES asks, which it reads only at
// start, so for a large file the tool starts itself again once with it set. Small
// files, where process start is the cost, are not restarted.
constexpr off_t kHugePageFileSize = 2 << 20;

void preferHugePages(int argc, char** argv) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) return;  // set, by us or by the caller
    bool large = false;
    struct stat st;
    for (int i = 2; i < argc && !large; ++i)
        large = argv[i][0] != '-' && ::stat(argv[i], &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kHugePageFileSize;
    if (!large) return;
    std::string value = tunables && *tunables ? std::string(tunables) + ":glibc.malloc.hugetlb=1" : "glibc.malloc.hugetlb=1";
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not restarted (no /proc, say): go on as we are.
}

}  // namespace

int main(int argc, char** argv) {
    preferHugePages(argc, argv);
    // A view of a large document goes to a pipe (the server reads it) in
    // megabyte writes rather than 4 KiB ones, each of which wakes the reader.
    // (glibc takes the size only with a buffer of ours.)
    static char outBuffer[1 << 20];
    if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    std::vector<std::string> args(argv + 1, argv + argc);
    return scx::runCli(args);
}
