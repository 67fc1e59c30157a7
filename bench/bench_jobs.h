// What the transfer benchmarks share: running one job to its end without a visible list.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "transfer/transmit.h"

namespace tessra::bench {

class SilentRow : public TransferRow {
  public:
    void SetCaption(const std::string&) override {}
    void SetColumn(Column, const std::string&) override {}
    void SetImage(int) override {}
    void Delete() override {}
};

class SilentView : public TransferView {
  public:
    std::shared_ptr<TransferRow> AddRow() override { return std::make_shared<SilentRow>(); }
};

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Seconds that one job took; a failure is told on stderr.
inline double RunJob(ZIBDISK& disk, TransferRequest request, const char* what) {
    SilentView view;
    TRANSMITMANAGER manager(disk, view);
    auto job = manager.Add(std::move(request));
    const auto start = std::chrono::steady_clock::now();
    job->Resume();
    manager.WaitAll();
    const JobResult result = job->Result();
    if (result.outcome != JobResult::Done)
        std::fprintf(stderr, "%s: %s\n", what, result.text.c_str());
    return Seconds(start);
}

}  // namespace tessra::bench
