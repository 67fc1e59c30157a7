#include "transfer/progress_keeper.h"

#include <exception>

namespace tessra {

ProgressKeeper::ProgressKeeper(Write write, std::chrono::milliseconds every)
    : write_(std::move(write)), every_(every) {}

void ProgressKeeper::PieceStored() {
    std::lock_guard lock(mutex_);
    if (std::chrono::steady_clock::now() - last_ >= every_) WriteNow();
}

void ProgressKeeper::FileStored() {
    std::lock_guard lock(mutex_);
    WriteNow();
}

void ProgressKeeper::WriteNow() {
    try {
        write_();
    } catch (const std::exception&) {
        // The end of the job writes again and reports what fails then.
    }
    last_ = std::chrono::steady_clock::now();
}

}  // namespace tessra
