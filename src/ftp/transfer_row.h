#pragma once

#include <string>

namespace tessra {

// One row of the transfer list as the core sees it. The desktop window, the console and
// the tests each implement it; calls come from job threads, so implementations lock.
class TransferRow {
  public:
    // Columns after the caption ("출발지").
    enum Column { Destination = 0, Status = 1, Rate = 2, Progress = 3 };

    virtual ~TransferRow() = default;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetColumn(Column column, const std::string& text) = 0;
    virtual void SetImage(int index) = 0;
    // Removes the row from its list; the object stays valid for its holders.
    virtual void Delete() = 0;
    virtual std::string Text(Column column) const = 0;
};

}  // namespace tessra
