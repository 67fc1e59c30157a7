// Keys and passphrases in guarded memory: kept out of core dumps, zero once wiped, equal by
// content; the recovery copies still seal and open with the key held so.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "model/secret_bytes.h"
#include "storage/recovery.h"

namespace tessra::test {
namespace {

// The VmFlags line of the mapping that holds address, from /proc/self/smaps.
std::string MappingFlags(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= at && at < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line;
        }
    }
    return "";
}

TEST(SecretBytes, HeldOutOfCoreDumpsComparedByContentAndWiped) {
    SecretBytes key("0123456789abcdef");
    EXPECT_EQ(key.View(), "0123456789abcdef");
    EXPECT_NE(MappingFlags(key.Data()).find(" dd"), std::string::npos) << MappingFlags(key.Data());

    const SecretBytes copy = key;
    EXPECT_NE(copy.Data(), key.Data()) << "a region of its own";
    EXPECT_TRUE(copy == key);
    EXPECT_FALSE(SecretBytes("0123456789abcdeF") == key);
    EXPECT_FALSE(SecretBytes("0123") == key);

    SecretBytes moved = std::move(key);
    EXPECT_TRUE(key.Empty());
    EXPECT_EQ(moved.View(), "0123456789abcdef");

    const unsigned char* bytes = moved.Data();
    const size_t size = moved.Size();
    moved.Wipe();
    EXPECT_TRUE(moved.Empty());
    EXPECT_EQ(moved.View(), "");
    for (size_t i = 0; i < size; ++i) EXPECT_EQ(bytes[i], 0) << i;

    std::string typed = "typed passphrase";
    const char* text = typed.data();
    WipeString(typed);
    EXPECT_TRUE(typed.empty());
    EXPECT_EQ(std::string(text, 16), std::string(16, '\0'));
}

TEST(SecretBytes, RecoveryCopiesSealAndOpenWithTheGuardedKey) {
    const RecoveryKey key = MakeRecoveryKey("heron", KeyCost{1, 8192});
    ASSERT_TRUE(key.Set());
    EXPECT_EQ(key.Key.Size(), 32u);
    const std::string sealed = SealCopy(key, {"disk bytes", "side bytes", 4, 1700000000});
    const MapFiles opened = OpenCopy(sealed, "heron");
    EXPECT_EQ(opened.DiskFile, "disk bytes");
    EXPECT_EQ(opened.SideFile, "side bytes");
    EXPECT_EQ(opened.Generation, 4);
    EXPECT_THROW(OpenCopy(sealed, "herons"), RecoveryError);
    // The same passphrase again makes another key: its salt is fresh.
    const RecoveryKey again = MakeRecoveryKey("heron", KeyCost{1, 8192});
    EXPECT_FALSE(again.Key == key.Key);
}

}  // namespace
}  // namespace tessra::test
