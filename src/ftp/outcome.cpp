/*
 * Turns an Outcome into the sentence shown to people, and a reply code into the Fault that retries
 * are decided by. OutcomeText answers some kinds with a sentence that needs no step; the others
 * are told by step, Connect through LogInText and the rest as Prefix followed by the server's
 * words.
 */
#include "ftp/outcome.h"

namespace tessra {
namespace {

const char* Prefix(Operation step) {
    switch (step) {
        case Operation::Connect: return "";
        case Operation::IsDirectory: return "IsDirectory - ";
        case Operation::EnterFolder: return "디렉토리를 변경할수 없습니다.";
        case Operation::DisConnect: return "DisConnect Error :  ";
        case Operation::ChangeDirectory: return "ChangeDirectory Error :  ";
        case Operation::CurrentDirectory: return "CurrentDirectory Error :  ";
        case Operation::List: return "GetDirectory Error :  ";
        case Operation::Walk: return "ServerWalk Error :  ";
        case Operation::Size: return "Size Error :  ";
        case Operation::Delete: return "DeleteDirectory Error :  ";
        case Operation::Rename: return "Rename Error :  ";
        case Operation::MakeDirectory: return "MakeDirectory Error :  ";
        case Operation::Upload: return "Upload Error :  ";
        case Operation::Download: return "Download Error :  ";
        case Operation::LocalFile: return "";
    }
    // Reached only by a value that is no enumerator. With no default above, a compiler can warn
    // when a new Operation has no case.
    return "";
}

// A refused log-in in the Korean words there are for it, the server's after them.
std::string LogInText(const std::string& words) {
    static const std::pair<const char*, const char*> kCases[] = {
        {"500 Login incorrect", "ID가 잘못되었습니다"},
        {"Already connected", "이미 접속중입니다"},
    };
    // The mark may stand anywhere in the words: "530 Already connected" gives "이미 접속중입니다 (530
    // Already connected)". The inner brackets make a std::string first, as two plain literals
    // cannot be added.
    for (const auto& [mark, text] : kCases)
        if (words.find(mark) != std::string::npos) return text + (" (" + words + ")");
    return words;
}

}  // namespace

std::string OutcomeText(const Outcome& outcome) {
    switch (outcome.Kind) {
        case Fault::None: return "정상";
        case Fault::LoginRefused: return "Password가 잘못되었습니다";
        case Fault::NotConnected:
            return std::string(outcome.Step == Operation::IsDirectory ? "IsDirectory - " : "") +
                   "서버에 연결되어있지 않습니다.";
        case Fault::Unreachable: return "서버에 접속할수 없습니다 (" + outcome.Words + ")";
        case Fault::Damaged: return outcome.Words;
        default: break;
    }
    if (outcome.Step == Operation::Connect) return LogInText(outcome.Words);
    return Prefix(outcome.Step) + outcome.Words;
}

// Meant for replies that are failures: whatever is not listed is Refused, so 550 is, but 226 would
// be too. Codes below 100 take in the 0 that stands for no reply, which makes a silent server
// worth another try.
Fault FaultOfReply(int code) {
    if (code < 100 || code == 421 || code == 425 || code == 426) return Fault::Transient;
    if (code == 452 || code == 552) return Fault::NoRoom;
    return Fault::Refused;
}

}  // namespace tessra
