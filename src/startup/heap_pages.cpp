#include "startup/heap_pages.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tessra {

void RestartWithHugePageHeap(char** argv) {
    constexpr const char* kName = "glibc.malloc.hugetlb";
    const char* given = std::getenv("GLIBC_TUNABLES");
    std::string tunables = given ? given : "";
    if (tunables.find(kName) != std::string::npos) return;
    // The program's own path, so that it keeps its name in process lists.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';
    tunables += std::string(tunables.empty() ? "" : ":") + kName + "=1";
    if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
    execv(self, argv);
}

}  // namespace tessra
