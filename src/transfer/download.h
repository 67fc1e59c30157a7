#pragma once

// Downloads: disk files and folders joined from their pieces, and files and folders read
// straight from an account's server.

#include <ostream>
#include <string>
#include <vector>

#include "storage/pieces.h"
#include "transfer/job_context.h"
#include "transfer/local_path.h"

namespace tessra {

struct DiskFileDownload;
struct DiskFilesDownload;
struct FileCopy;
class StreamingUnsealer;
struct DiskFolderDownload;
struct ServerFileDownload;
struct ServerFolderDownload;

class DiskDownloadRun {
  public:
    explicit DiskDownloadRun(JobContext& job) : job_(job) {}

    void File(const DiskFileDownload& request);
    void Folder(const DiskFolderDownload& request);
    void Files(const DiskFilesDownload& request);

  private:
    Flow FetchFolder(DIRECTORY* folder, const std::string& localFolder);
    struct FolderEntry {
        UNITEFILE* File;
        std::string LocalPath;
    };
    Flow ListFolder(DIRECTORY* folder, const std::string& localFolder, RecordHolds& holds,
                    std::vector<FolderEntry>& files);
    // Fetches the files, several at once, taking the sizes of their pieces from one listing
    // an account.
    Flow FetchAll(const std::vector<FolderEntry>& files);
    // listing: the sizes of the accounts' piece folders, shared by the files of a folder.
    Flow FetchFile(UNITEFILE* file, const std::string& localPath, bool showPieceCounter,
                   ListedSizes* listing = nullptr);
    // A piece to fetch and where its bytes go: at Start of the local file Path.
    struct PieceFetch {
        PieceCopy Piece;
        size_t Index;  // its place in its file (parity after the pieces), for texts
        std::string Path;
        int64_t Start;
        std::string Counter;  // the row's status while it comes; empty: none
        std::string* Loss;    // set: why it could not be had goes here instead of failing the job
        StreamingUnsealer* Unsealer;  // set: its sealed bytes are opened into the file instead
    };
    Flow FetchPieces(const std::vector<PieceFetch>& fetches);
    // Over the connection of the slot to the piece's account.
    Flow FetchPiece(const PieceCopy& piece, size_t index, std::ostream& out, int64_t start,
                    const std::string& counter, Lane& lane, size_t slot,
                    std::string* loss = nullptr);
    Flow Rebuild(const FileCopy& copy, const std::vector<std::string>& losses,
                 std::vector<std::string>& parityLosses, const ScratchFiles& parityFiles,
                 const std::string& partPath);

    JobContext& job_;
};

class ServerDownloadRun {
  public:
    explicit ServerDownloadRun(JobContext& job) : job_(job) {}

    void File(const ServerFileDownload& request);
    void Folder(const ServerFolderDownload& request);

  private:
    JobContext& job_;
};

}  // namespace tessra
