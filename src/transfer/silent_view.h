#pragma once

// Rows nobody sees, for jobs run where no list shows them (the mount, benchmarks): their end
// is read from the job's result.

#include <memory>
#include <string>

#include "transfer/transfer_row.h"

namespace tessra {

class SilentRow : public TransferRow {
  public:
    void SetCaption(const std::string&) override {}
    void SetColumn(Column, const std::string&) override {}
    void SetAmounts(const Amounts&) override {}
    void SetState(State) override {}
    void SetImage(int) override {}
    void Delete() override {}
};

class SilentView : public TransferView {
  public:
    std::shared_ptr<TransferRow> AddRow() override { return std::make_shared<SilentRow>(); }
};

}  // namespace tessra
