/*
 * Stores files anew by downloading each to a temporary copy and uploading that under the same name
 * and folder, one file at a time. The constructor holds the records; Run takes each file through
 * Repair, which may settle it by a check alone, or on to StoreAgain, which runs two manager jobs
 * and checks the result. A file's own hold must go before its upload, while the folders' holds
 * last as long as the run object. Cancel reaches the job under way through current_.
 */
#include "transfer/repair.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "model/text.h"
#include "storage/pieces.h"
#include "transfer/local_path.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

// A private folder for local copies of files on their way back to the disk; gone with it.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "tessra-repair-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in the string's own buffer, so pattern is
        // the real path only after this call.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        // With an error code remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

bool HasPieceOn(const UNITEFILE& file, int32_t index) {
    return std::any_of(file.Zibs.begin(), file.Zibs.end(),
                       [index](const auto& piece) { return piece->ZibIndex == index; }) ||
           std::any_of(file.Parity().begin(), file.Parity().end(),
                       [index](const auto& piece) { return piece.ZibIndex == index; });
}

}  // namespace

RepairRun::RepairRun(TRANSMITMANAGER& manager, const std::vector<UNITEFILE*>& files,
                     RepairChoice choice, PieceScrutiny scrutiny)
    : manager_(manager),
      disk_(manager.Disk),
      choice_(choice),
      scrutiny_(scrutiny),
      folders_(manager.Disk) {
    auto lock = disk_.Lock();
    for (UNITEFILE* file : files) {
        auto hold = std::make_unique<RecordHolds>(disk_);
        hold->Add(file);
        folders_.Add(file->Directory);
        files_.push_back({file, std::move(hold)});
    }
}

void RepairRun::Run(const std::function<void(const RepairOutcome&)>& told) {
    ScratchFolder scratch;
    for (Held& held : files_) {
        // Looked at between files: a file cancelled midway is still told, the ones after it are
        // not.
        if (Cancelled()) return;
        told(Repair(held, scratch.Path().string()));
        // Needed for files that never got as far as an upload, whose holds would otherwise last as
        // long as the run object.
        held.Hold->ReleaseAll();
    }
}

void RepairRun::Cancel() {
    std::shared_ptr<TRANSMIT> job;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // The shared pointer keeps the job alive after mutex_ is let go, so Cancel on it runs
        // without that lock.
        job = current_;
    }
    if (job) job->Cancel();
}

bool RepairRun::Cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

RepairOutcome RepairRun::Repair(Held& held, const std::string& scratch) {
    if (choice_ == RepairChoice::Every) return StoreAgain(held, scratch);
    const RedundancyVerdict verdict = CheckRedundancy(disk_, *held.File, scrutiny_).Verdict;
    // A whole file needs no work and an unreadable one gives nothing to upload, so both are told
    // with Tried false.
    if (verdict.Whole || !verdict.Readable) {
        auto lock = disk_.Lock();
        return {held.File->Path + held.File->Name, false, verdict.Whole, verdict.Text(), ""};
    }
    return StoreAgain(held, scratch);
}

RepairOutcome RepairRun::StoreAgain(Held& held, const std::string& scratch) {
    RepairOutcome outcome;
    outcome.Tried = true;
    DIRECTORY* folder;
    std::string name, about, source;
    {
        // Copied out now because the upload may put another record in place of held.File, which is
        // not read again after it.
        auto lock = disk_.Lock();
        folder = held.File->Directory;
        name = held.File->Name;
        about = held.File->About();
        source = held.File->SourceFile;
        outcome.Path = held.File->Path + name;
    }
    // Named like the file, so that the transfer list's rows say which file moves.
    const std::string localName = ToUtf8(name);
    // A name that IsSafeName turns down becomes "copy". The fixed name cannot clash, since each
    // local copy is removed before the next file starts.
    const std::string localCopy =
        (fs::path(scratch) / (IsSafeName(localName) ? localName : "copy")).string();
    JobResult result = RunJob(DiskFileDownload{held.File, localCopy});
    if (result.outcome == JobResult::Done) {
        held.Hold->ReleaseAll();  // the upload refuses a file that is held
        result = RunJob(FileUpload{localCopy, folder, name, true});
    }
    std::error_code ec;
    fs::remove(localCopy, ec);
    // Keeps the record found below from being deleted during the redundancy check, which runs
    // after the disk lock is let go.
    RecordHolds now(disk_);
    UNITEFILE* file;
    {
        auto lock = disk_.Lock();
        // Looked up by name and folder, as the upload may have made a new record. After a failed
        // job this can find the old one, which then gets its own description and source back.
        file = disk_.FindUniteFile(name, folder);
        if (file) {
            file->SetAbout(about);
            file->SourceFile = source;
            disk_.Touch();
            now.Add(file);
        }
    }
    if (result.outcome != JobResult::Done || !file) {
        outcome.Text = "복구 실패";
        outcome.Why = result.outcome == JobResult::Cancelled ? "취소" : result.text;
        return outcome;
    }
    const RedundancyVerdict verdict = CheckRedundancy(disk_, *file).Verdict;
    outcome.Whole = verdict.Whole;
    outcome.Text = verdict.Text();
    return outcome;
}

JobResult RepairRun::RunJob(TransferRequest request) {
    std::shared_ptr<TRANSMIT> job = manager_.Add(std::move(request));
    bool cancelled;
    {
        // Reading the flag and publishing the job under one lock leaves no gap: either Cancel
        // finds the job in current_, or the flag is seen here and the job is cancelled below.
        std::lock_guard lock(mutex_);
        cancelled = cancelled_;
        current_ = job;
    }
    if (cancelled) job->Cancel();
    job->Resume();
    manager_.Wait(*job);
    {
        std::lock_guard lock(mutex_);
        current_.reset();
    }
    return job->Result();
}

std::vector<UNITEFILE*> FilesOnAccount(const ZIBDISK& disk, int32_t index) {
    // Held over the whole loop so that indexes and count agree. The returned pointers outlive the
    // lock and nothing here holds their records; a RepairRun made from them does.
    auto lock = disk.Lock();
    std::vector<UNITEFILE*> files;
    for (int32_t i = 0; i < disk.FileCount(); ++i)
        if (HasPieceOn(*disk.GetUniteFile(i), index)) files.push_back(disk.GetUniteFile(i));
    return files;
}

}  // namespace tessra
