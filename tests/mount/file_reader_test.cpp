// The reader of a mounted disk's files on the scripted FTP server, without FUSE, so that its
// connections run under ThreadSanitizer as well.
#include "mount/file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "model/sha256.h"
#include "read_runs.h"
#include "storage/erasure.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"

namespace tessra::test {
namespace {

// data stored as pieces of the given sizes on the account, in order, with their hashes.
std::vector<PieceCopy> StorePieces(const ScriptedFtpServer& server, const std::string& user,
                                   const std::string& data, const std::vector<int64_t>& sizes,
                                   const std::string& file = "data.bin") {
    std::vector<PieceCopy> pieces;
    int64_t at = 0;
    for (const int64_t size : sizes) {
        PieceCopy piece;
        piece.AccountKnown = true;
        piece.Account = Account(server.Host(), user, "pw");
        piece.Name = file + std::to_string(pieces.size()) + "0.ZIB";
        piece.Size = size;
        const std::string bytes = data.substr(static_cast<size_t>(at), static_cast<size_t>(size));
        piece.Sha256 = Sha256Of(bytes);
        WriteFile(server.Home(user) / piece.Name, bytes);
        pieces.push_back(piece);
        at += size;
    }
    return pieces;
}

class FileReaderTest : public ::testing::Test {
  protected:
    FileReaderTest() { connections_.Timeout = std::chrono::seconds(5); }

    // size bytes from offset, as FileReader gives them; the errno as a negative count.
    std::string Read(FileReader& reader, int64_t offset, int64_t size, int64_t& got) {
        std::string buffer(static_cast<size_t>(size), '\0');
        got = reader.Read(buffer.data(), offset, size);
        buffer.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
        return buffer;
    }

    static AccountSpec Cutting() {
        AccountSpec cutting{"cut", "pw"};
        cutting.dropAfterBytes = 300000;
        cutting.dropCount = 2;
        return cutting;
    }

    ScriptedFtpServer server_{{AccountSpec{"a", "pw"}, AccountSpec{"b", "pw"}, Cutting()}};
    ConnectionPool connections_;
    const std::string data_ = Bytes(kRunFileSize);
    const std::vector<int64_t> sizes_ = {std::begin(kRunPieceSizes), std::end(kRunPieceSizes)};
};

// In order, one transfer serves the reads; back behind it, on within it, and far on, the
// bytes stay the file's.
TEST_F(FileReaderTest, ReadsInAndOutOfOrderGiveTheFileBytes) {
    FileReader reader(connections_, StorePieces(server_, "a", data_, sizes_));
    for (const ReadRun& run : kReadRuns) {
        for (int64_t at = run.From; at < run.To; at += kRunBlock) {
            const int64_t length = std::min<int64_t>(kRunBlock, run.To - at);
            int64_t got = 0;
            const std::string bytes = Read(reader, at, length, got);
            const int64_t expected = BytesOfRunRead(at, length);
            ASSERT_EQ(got, expected) << at << " " << reader.Failure();
            ASSERT_TRUE(bytes == data_.substr(static_cast<size_t>(std::min(at, kRunFileSize)),
                                              static_cast<size_t>(expected)))
                << at;
        }
    }
}

// The middle piece changed on its server (same size) fails the read that completes it in
// order, and any later read of it, also one of a part alone.
TEST_F(FileReaderTest, AChangedPieceReadWholeStaysRefused) {
    const std::vector<PieceCopy> pieces = StorePieces(server_, "a", data_, sizes_);
    std::string stored = data_.substr(1000000, 1500000);
    stored[700000] ^= 1;
    WriteFile(server_.Home("a") / pieces[1].Name, stored);
    FileReader reader(connections_, pieces);
    int64_t got = 0;
    int64_t at = 0;
    for (; at < 7000000; at += 128 << 10) {
        Read(reader, at, 128 << 10, got);
        if (got < 0) break;
    }
    EXPECT_EQ(got, -EIO);
    EXPECT_GE(at, 1000000 - (128 << 10)) << "the first piece is served";
    EXPECT_LT(at, 2500000);
    EXPECT_NE(reader.Failure().find("조각 내용이 다릅니다"), std::string::npos) << reader.Failure();
    Read(reader, 1500000, 4096, got);
    EXPECT_EQ(got, -EIO);
    Read(reader, 3000000, 4096, got);
    EXPECT_EQ(got, 4096) << "other pieces still read: " << reader.Failure();
}

// A reader ends with its transfer open, also on a server that has stopped answering; a
// failing server ends a read in EIO.
TEST_F(FileReaderTest, EndsWithItsTransferOpen) {
    const std::vector<PieceCopy> pieces = StorePieces(server_, "b", data_, sizes_);
    int64_t got = 0;
    for (const int reads : {2, 12}) {
        FileReader reader(connections_, pieces);
        for (int i = 0; i < reads; ++i) Read(reader, int64_t{i} << 17, 128 << 10, got);
        EXPECT_EQ(got, 128 << 10);
    }
    FileReader reader(connections_, pieces);
    Read(reader, 0, 128 << 10, got);
    Read(reader, 128 << 10, 128 << 10, got);
    server_.Freeze();
    for (int64_t at = 256 << 10; got > 0 && at < 7000000; at += 128 << 10)
        Read(reader, at, 128 << 10, got);
    EXPECT_EQ(got, -EIO);
}

// A transfer cut mid-piece goes on from where its bytes stopped, the piece still checked
// whole: each of the two cuts costs one more RETR, and the reads never see it.
TEST_F(FileReaderTest, ACutTransferGoesOnWhereItStopped) {
    FileReader reader(connections_, StorePieces(server_, "cut", data_, sizes_));
    int64_t got = 0;
    for (int64_t at = 0; at < kRunFileSize; at += kRunBlock) {
        const std::string bytes = Read(reader, at, kRunBlock, got);
        ASSERT_EQ(got, BytesOfRunRead(at, kRunBlock)) << at << " " << reader.Failure();
        ASSERT_TRUE(bytes == data_.substr(static_cast<size_t>(at), bytes.size())) << at;
    }
    const std::vector<std::string> commands = server_.Commands("cut");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR"),
              static_cast<std::ptrdiff_t>(sizes_.size()) + 2);
}

// Two files on one account read by turns. Where the account allows one connection, the
// transfer one file leaves open between its reads goes to the other, and is asked for again
// where it stood; where it allows more, each file keeps its own.
TEST_F(FileReaderTest, FilesOfOneAccountTakeTurns) {
    const std::string other(data_.rbegin(), data_.rend());
    struct Case {
        const char* User;
        int32_t Most;
        std::ptrdiff_t LogIns;
        std::ptrdiff_t Transfers;  // beside one for each file's second piece
    };
    for (const Case& c : {Case{"a", 1, 1, 8}, Case{"b", 0, 2, 2}}) {
        SCOPED_TRACE(c.User);
        std::vector<PieceCopy> first = StorePieces(server_, c.User, data_, sizes_);
        std::vector<PieceCopy> second = StorePieces(server_, c.User, other, sizes_, "other.bin");
        for (auto* pieces : {&first, &second})
            for (PieceCopy& piece : *pieces) piece.Account.MostConnections = c.Most;
        FileReader one(connections_, first);
        FileReader two(connections_, second);
        int64_t next[2] = {0, 0};
        for (int turn = 0; turn < 8; ++turn)
            for (int i = 0; i < 3; ++i) {
                const int which = turn % 2;
                FileReader& reader = which == 0 ? one : two;
                int64_t got = 0;
                const std::string bytes = Read(reader, next[which], kRunBlock, got);
                ASSERT_EQ(got, kRunBlock) << next[which] << " " << reader.Failure();
                ASSERT_TRUE(bytes == (which == 0 ? data_ : other)
                                         .substr(static_cast<size_t>(next[which]), bytes.size()))
                    << next[which];
                next[which] += kRunBlock;
            }
        const std::vector<std::string> commands = server_.Commands(c.User);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "SYST"), c.LogIns);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR"), c.Transfers + 2);
    }
}

// At redundancy 1 a file is two data pieces and a parity piece on three servers. With the
// server of a data piece stopped mid-read, the reads go on with bytes rebuilt from the other
// two, that server waited for once, not for every read.
TEST(FileReaderParity, AStoppedServerIsReadAroundThroughTheParity) {
    const std::string data = Bytes(3'000'001);
    const int64_t shard = (static_cast<int64_t>(data.size()) + 1) / 2;
    std::string parity(static_cast<size_t>(shard), '\0');
    {
        std::string second = data.substr(static_cast<size_t>(shard));
        second.resize(static_cast<size_t>(shard), '\0');  // a shorter last shard reads as zeros
        const ErasureCode code(2, 1);
        code.Encode({reinterpret_cast<const uint8_t*>(data.data()),
                     reinterpret_cast<const uint8_t*>(second.data())},
                    {reinterpret_cast<uint8_t*>(parity.data())}, static_cast<size_t>(shard));
    }
    std::vector<std::unique_ptr<ScriptedFtpServer>> servers;
    for (int i = 0; i < 3; ++i)
        servers.push_back(
            std::make_unique<ScriptedFtpServer>(std::vector<AccountSpec>{AccountSpec{"u", "pw"}}));
    auto piece = [&](int server, const std::string& name, const std::string& bytes) {
        WriteFile(servers[server]->Home("u") / name, bytes);
        return PieceCopy{true, Account(servers[server]->Host(), "u", "pw"), name,
                         static_cast<int64_t>(bytes.size()), Sha256Of(bytes)};
    };
    std::vector<PieceCopy> pieces = {
        piece(0, "f00.ZIB", data.substr(0, static_cast<size_t>(shard))),
        piece(1, "f10.ZIB", data.substr(static_cast<size_t>(shard)))};
    const auto timeout = std::chrono::seconds(2);
    for (const int stopped : {0, 1}) {
        SCOPED_TRACE(stopped);
        ConnectionPool connections;
        connections.Timeout = timeout;
        FileReader reader(connections, pieces, {piece(2, "f00.ZIB.p0", parity)});
        std::string read(data.size(), '\0');
        const int64_t block = 128 << 10;
        const auto started = std::chrono::steady_clock::now();
        for (int64_t at = 0; at < static_cast<int64_t>(data.size()); at += block) {
            if (at == 5 * block) servers[static_cast<size_t>(stopped)]->Freeze();
            const int64_t length = std::min<int64_t>(block, static_cast<int64_t>(data.size()) - at);
            ASSERT_EQ(reader.Read(read.data() + at, at, length), length)
                << at << ": " << reader.Failure();
        }
        EXPECT_TRUE(read == data);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3 * timeout);
        servers[static_cast<size_t>(stopped)] =
            std::make_unique<ScriptedFtpServer>(std::vector<AccountSpec>{AccountSpec{"u", "pw"}});
        pieces[static_cast<size_t>(stopped)] =
            piece(stopped, pieces[static_cast<size_t>(stopped)].Name,
                  stopped == 0 ? data.substr(0, static_cast<size_t>(shard))
                               : data.substr(static_cast<size_t>(shard)));
    }
}

}  // namespace
}  // namespace tessra::test
