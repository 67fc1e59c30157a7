#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tessra {

class ZIBDISK;
class Prompter;
class DiskSession;

// The login dialog: a password for a level; the fifth wrong one in a row closes the disk.
class TLogIn : public QDialog {
  public:
    TLogIn(ZIBDISK& disk, Prompter& prompter, DiskSession& session, QWidget* parent);

    QLabel* Permission;
    QLineEdit* Password;
    QLabel* Label1;
    QPushButton* OkButton;
    QPushButton* CancelButton;
    int32_t WrongPasswords = 0;

    void OkButtonClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    ZIBDISK& disk_;
    Prompter& prompter_;
    DiskSession& session_;
};

// How many wrong passwords in a row close the disk.
inline constexpr int32_t kWrongPasswordsAllowed = 5;
inline constexpr const char* kWrongPassword = "잘못된 비밀번호 입니다.";
inline constexpr const char* kLockedOut = "5번연속으로 잘못된 비밀번호 입력하여 디스크를 닫습니다";

}  // namespace tessra
