// Reads any bytes as a disk file. Whatever loads must save, load again and save to the same
// bytes; anything else than a refusal (DiskFileError) is a crash.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "model/disk.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder in memory when there is one: every run writes three files.
const fs::path& Scratch() {
    static const fs::path dir = [] {
        fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "tessra-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) abort();
        atexit([] { fs::remove_all(Scratch()); });
        return fs::path(pattern);
    }();
    return dir;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes the disk saves as.
std::string Saved(const tessra::ZIBDISK& disk) {
    const fs::path path = Scratch() / "saved.TSD";
    disk.Save(path.string());
    return Read(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path input = Scratch() / "input.TSD";
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    tessra::ZIBDISK disk;
    try {
        disk.Load(input.string());
    } catch (const tessra::DiskFileError&) {
        return 0;
    }
    const std::string first = Saved(disk);
    tessra::ZIBDISK again;
    again.Load((Scratch() / "saved.TSD").string());  // throws, and so fails, when it does not load
    if (Saved(again) != first) abort();
    return 0;
}
