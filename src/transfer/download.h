#pragma once

// Downloads: disk files and folders joined from their pieces, and files and folders read
// straight from an account's server.

#include <ostream>
#include <string>
#include <vector>

#include "storage/pieces.h"
#include "transfer/job_context.h"

namespace tessra {

struct DiskFileDownload;
struct FileCopy;
struct DiskFolderDownload;
struct ServerFileDownload;
struct ServerFolderDownload;

class DiskDownloadRun {
  public:
    explicit DiskDownloadRun(JobContext& job) : job_(job) {}

    void File(const DiskFileDownload& request);
    void Folder(const DiskFolderDownload& request);

  private:
    Flow FetchFolder(DIRECTORY* folder, const std::string& localFolder);
    Flow FetchFile(UNITEFILE* file, const std::string& localPath, bool showPieceCounter);
    // losses (one a piece, for a file with parity): pieces not to fetch, and then those that
    // could not be fetched.
    Flow FetchPieces(const std::vector<PieceCopy>& pieces, const std::string& partPath,
                     bool showPieceCounter, std::vector<std::string>* losses = nullptr);
    Flow FetchPiece(const PieceCopy& piece, size_t index, std::ostream& out, int64_t start,
                    const std::string& counter, Lane& lane, std::string* loss = nullptr);
    Flow Rebuild(const FileCopy& copy, const std::vector<std::string>& losses,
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
