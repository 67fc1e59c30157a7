/*
 * Holds the command-line help as constant tables and hands it out through four functions. Commands
 * and their own options are looked up by name, one entry at a time, and an unknown name throws.
 * Global options and environment variables are handed out as whole tables, in the order written
 * here. The tables are private to this source, so those four functions are the only way to them.
 * Nothing here changes at run time, so calls need no order and no lock.
 */
#include "cli/help_texts.h"

#include <stdexcept>
#include <string>

namespace tessra::cli {
namespace {

// HelpOf is the sole reader and finds a row by its first string, so row order does not matter to
// it, and a renamed command has to be renamed here too or its lookup throws. Adjacent literals
// join with nothing between them: "file and account " followed by "counts, total quota" reads
// right only because of the space before the closing quote. A comma lost between the text and the
// example would likewise merge the two. Several texts promise exit codes 0 and 1, the values of
// ExitOk and ExitFailed, so renumbering that enum means rewording them.
const CommandHelp kCommands[] = {
    {"new", "-", "Writes a new disk file with no account, folder or file. Fails when DISK exists.",
     "tessra-cli new backup.TSD --label Backups"},
    {"info", "-",
     "Prints one NAME<TAB>VALUE line each: label, kind, creation time, folder, file and account "
     "counts, total quota, and whether recovery copies are made.",
     "tessra-cli info backup.TSD"},
    {"copy", "L", "Reads DISK and writes it whole, side file included, as OUT.",
     "tessra-cli copy backup.TSD backup-2.TSD"},
    {"accounts", "-",
     "Prints INDEX HOST USER QUOTA TRUST FOLDER SURVEYED BWLIMIT for each account, "
     "tab-separated. SURVEYED (조사 시각) is when its piece folder was last listed whole, which "
     "the room figure of later jobs rests on for an hour; \"-\" while never. BWLIMIT is the "
     "account's own cap (account-set), \"-\" for none.",
     "tessra-cli accounts backup.TSD"},
    {"account-add", "-",
     "QUOTA is bytes, or a number (decimals allowed) with K, M, G or T, alone or with B or iB, "
     "each 1024 times the one before (1.5GB, 500MiB); TRUST is 0 (most trusted) to 4. The FTP "
     "password comes from --password-file, --password-command, TESSRA_FTP_PASSWORD, a prompt, "
     "or a line on standard input. Prints the new account's index.",
     "TESSRA_FTP_PASSWORD=secret tessra-cli account-add backup.TSD ftp.example.org:21 me 500MB 0"},
    {"account-passwd", "-",
     "The password is checked by nothing but the next log-in: account-check tries it.",
     "tessra-cli --password-command 'pass show ftp/me' account-passwd backup.TSD 0"},
    {"account-set", "-",
     "The cap holds for every transfer to and from the account, of every job at once, beside "
     "the global --bwlimit; it is kept in the side file.",
     "tessra-cli account-set backup.TSD 1 --bwlimit 500K:2M"},
    {"account-del", "-", "Fails while any piece of the disk is on the account.",
     "tessra-cli account-del backup.TSD 2"},
    {"account-check", "-",
     "Prints INDEX HOST USER STATE FOLDER ROOM per account; STATE names the step that failed, and "
     "the exit code is 1 when any did.",
     "tessra-cli account-check backup.TSD"},
    {"ls", "D",
     "Prints NAME SIZE KIND CHANGED CREATED ABOUT for each file, then each folder, of FOLDER "
     "(Root when none is given).",
     "tessra-cli ls backup.TSD photos"},
    {"mkdir", "D", "The parent folder must exist.", "tessra-cli mkdir backup.TSD photos/2024"},
    {"put", "L",
     "Stores local files and folders as pieces in the disk folder FOLDER (Root when one LOCAL is "
     "given alone). Files given together go in one job, each folder in a job of its own. The "
     "disk file is saved as files are stored.",
     "tessra-cli put backup.TSD ~/photos ~/notes.txt /"},
    {"get", "B",
     "Fetches files and folders of the disk into the local folder LOCALDIR; a download is "
     "written as .NAME.part and renamed when whole, every piece checked against its hash.",
     "tessra-cli get backup.TSD photos/2024.jpg /tmp"},
    {"rm", "D", "The disk file records the removal before any piece is deleted from its server.",
     "tessra-cli rm backup.TSD photos/old"},
    {"mv", "D", "Moves PATH into the disk folder FOLDER; no piece moves.",
     "tessra-cli mv backup.TSD notes.txt photos"},
    {"pieces", "D",
     "Prints NUMBER HOST USER NAME SIZE per piece, then the parity pieces as P and their shard.",
     "tessra-cli pieces backup.TSD photos/2024.jpg"},
    {"verify", "D",
     "Prints one line per piece, then the verdict; exit code 1 unless the file is whole.",
     "tessra-cli verify backup.TSD photos/2024.jpg --deep"},
    {"hash", "D",
     "Files stored by another program or before hashes were kept: their pieces are read once "
     "and what the servers hold is trusted from then on. Every file when no PATH is given.",
     "tessra-cli hash backup.TSD photos"},
    {"sum", "D", "Prints HASH  NAME lines, so that a local copy can be checked with sha256sum -c.",
     "tessra-cli sum backup.TSD photos/2024.jpg > SHA256SUMS"},
    {"reupload", "DL",
     "LOCALFILE must be the unchanged source of FILE; the pieces stored already stay.",
     "tessra-cli reupload backup.TSD big.iso ~/big.iso"},
    {"find", "-", "Prints NAME FOLDER SIZE per file, searching the whole disk.",
     "tessra-cli find backup.TSD 2024"},
    {"recovery", "-",
     "The passphrase is never stored: the key derived from it is kept in the side file.",
     "TESSRA_RECOVERY_PASSPHRASE=... tessra-cli recovery backup.TSD"},
    {"recover", "-",
     "Never writes over an existing file; a wrong passphrase or a changed copy writes nothing.",
     "TESSRA_FTP_PASSWORD=... TESSRA_RECOVERY_PASSPHRASE=... tessra-cli recover new.TSD "
     "ftp.example.org me"},
    {"seal", "-",
     "Administrator only. Files stored before keep what they were stored as. Every command "
     "that moves a sealed file's bytes opens the disk key, asking its passphrase when one "
     "wraps it.",
     "tessra-cli seal backup.TSD on --passphrase"},
    {"redundancy", "-",
     "Files stored before keep the redundancy they were stored with; repair brings them to it.",
     "tessra-cli redundancy backup.TSD 1"},
    {"repair", "D",
     "Exit code 0 only when every file named is whole at the disk's redundancy; the others are "
     "listed with what they lack.",
     "tessra-cli repair backup.TSD --deep"},
    {"reseal", "-",
     "Administrator only. Each new copy is stored whole and recorded before the old pieces "
     "are deleted; exit code 0 only when every file named ends as the setting says.",
     "tessra-cli reseal backup.TSD --dry-run"},
    {"drain", "-", "Afterwards account-del removes the emptied account.",
     "tessra-cli drain backup.TSD 1"},
    {"clean", "-", "Without --everything, what other programs keep on a shared account stays.",
     "tessra-cli clean backup.TSD --all --dry-run"},
    {"sync", "S",
     "A file is unchanged when its size and time are those recorded (or, with --checksum, its "
     "SHA-256); a moved file is moved, not sent again. Deciding takes no server.",
     "tessra-cli sync backup.TSD ~/photos :backup/photos --delete --exclude '*.tmp'"},
    {"check", "S", "Prints KIND PATH per difference: missing, size, hash, no-hash.",
     "tessra-cli check backup.TSD ~/photos :backup/photos"},
    {"mount", "L",
     "Stays in the foreground. Files written in are stored as pieces once closed; the first "
     "Ctrl-C ends the mount once they are, a second cancels those uploads.",
     "tessra-cli mount backup.TSD ~/backup --read-only"},
};

// One row serves every command that takes the option, so its wording has to fit them all: the
// examples of verify and repair both use --deep, and those of reseal and clean both use --dry-run.
// The middle string is the placeholder for the option's value and is left empty for a plain
// switch, as TEXT for --label against nothing for --yes. The --bwlimit here is the cap of a single
// account; the option of the same name in kGlobalOptions has a text of its own.
const OptionHelp kOptions[] = {
    {"--label", "TEXT", "the disk's label"},
    {"--about", "TEXT", "the disk's description"},
    {"--folder", "PATH", "the folder on the server the account's pieces go to"},
    {"--dry-run", "", "print what would be done (send, replace, move, delete), change nothing"},
    {"--exclude", "PATTERN", "leave out what the glob matches (repeatable; rsync's rules)"},
    {"--exclude-from", "FILE", "leave out what the patterns in FILE match, one a line"},
    {"--deep", "", "read every piece and compare it with its recorded hash"},
    {"--off", "", "make no more recovery copies, and delete those made"},
    {"--all", "", "every account"},
    {"--everything", "", "everything that no piece names, not only what this program left"},
    {"--yes", "", "delete without asking"},
    {"--delete", "", "remove from the target what the source lacks, once every copy succeeded"},
    {"--checksum", "", "compare local files by SHA-256 instead of size and time"},
    {"--read-only", "", "mount without writing"},
    {"--passphrase", "", "wrap the disk key under a passphrase asked for whenever it is used"},
    {"--allow-other", "", "let the machine's other users in, as the modes shown allow"},
    {"--writeback", "", "gather small writes in the kernel's cache (a kill loses unflushed ones)"},
    {"--bwlimit", "RATE", "the account's own cap in bytes a second (500K; UP:DOWN); 0 for none"},
};

// Kept apart from kOptions because OptionOf does not search this table: asking it for --jobs
// throws, and asking it for --bwlimit gives the account's cap rather than the limit over all
// transfers. Short forms such as -q and -V stand only inside the descriptions, not as names. The
// defaults quoted, such as 2 transfers for --jobs and 4 accounts for --pieces, are plain text that
// sets nothing, so a changed default has to be changed here by hand.
const OptionHelp kGlobalOptions[] = {
    {"--help", "", "this text; after a command, that command's (also -h)"},
    {"--version", "", "the program's version (also -V)"},
    {"--active", "", "active FTP data connections, for servers without passive mode"},
    {"--jobs", "N", "at most N transfers at once (default 2)"},
    {"--pieces", "N", "the pieces of one file over at most N accounts at once (default 4)"},
    {"--quiet", "", "errors only: no transfer lines but those of failed jobs (also -q)"},
    {"--verbose", "",
     "each file as it is stored or fetched, with its outcome, a line each (also -v); twice "
     "(-v -v): each server's commands and replies on stderr too, passwords blanked"},
    {"--log-file", "FILE",
     "append what -v -v shows, and the errors, to FILE with ISO 8601 timestamps, whatever -q "
     "or -v say; passwords blanked"},
    {"--json", "",
     "records as JSON (ls, info, accounts, pieces, verify, find, sum, check, and the plan of "
     "sync and "
     "of put, get with --dry-run): English keys, kinds, states and verdicts as English codes, "
     "numbers as numbers, ISO 8601 times"},
    {"--password-file", "FILE", "an FTP account's password: the first line of FILE"},
    {"--password-command", "CMD",
     "an FTP account's password: the first line CMD prints, run by /bin/sh -c"},
    {"--disk-password-file", "FILE", "the disk's password: the first line of FILE"},
    {"--disk-password-command", "CMD", "the disk's password: the first line CMD prints"},
    {"--connections", "N",
     "the files of a folder N at once, each over its own connection "
     "(default 4, and up to 32 while more move more a second)"},
    {"--bwlimit", "RATE",
     "at most RATE bytes a second over all the transfers (500K, 1.5M; 1024 to a K), or UP:DOWN "
     "a direction each; 0 for none"},
};

// Shares the options' type, so the value slot is there but stays empty in every row. The numbers
// in brackets, 30 and 10 seconds, are the waits told to the user; editing them changes only the
// help.
const OptionHelp kEnvironment[] = {
    {"TESSRA_FTP_PASSWORD", "", "an account's FTP password (account-add, recover)"},
    {"TESSRA_PASSWORD", "", "the password of a disk that has one"},
    {"TESSRA_DISK_PASSWORD", "", "the disk's password for mount"},
    {"TESSRA_RECOVERY_PASSPHRASE", "", "the recovery passphrase (recovery, recover)"},
    {"TESSRA_FTP_TIMEOUT", "", "seconds a transfer waits for a silent server (30)"},
    {"TESSRA_LOCK_WAIT", "", "seconds a writing command waits for the disk file's lock (10)"},
    {"TESSRA_CA_FILE", "", "a PEM file of certificates FTPS servers are trusted by"},
};

}  // namespace

// Returns a reference into the static table, so the caller may keep it until the program ends and
// has nothing to free.
const CommandHelp& HelpOf(std::string_view command) {
    // The match is exact and case-sensitive, and the first one wins: "ls" finds its row, "LS" or
    // "l" finds none, and a second row with the same name would never be reached.
    for (const CommandHelp& help : kCommands)
        if (command == help.name) return help;
    // A name without a row counts as a programming error, so callers should pass only names they
    // know are in the table, not raw user input, unless they catch this. The view is copied into a
    // std::string first because it need not end in a null character and the message is built by
    // string concatenation.
    throw std::logic_error("no help for " + std::string(command));
}

// The name includes its dashes: "--label" is found, "label" is not. As with HelpOf, the reference
// stays good for the life of the program.
const OptionHelp& OptionOf(std::string_view option) {
    // Only the commands' own options are searched, so a global option has to be found by walking
    // GlobalOptions instead.
    for (const OptionHelp& help : kOptions)
        if (option == help.name) return help;
    // Throwing keeps the return type a plain reference: there is no null or empty entry for the
    // caller to test. For "--jobs" the message reads "no help for --jobs".
    throw std::logic_error("no help for " + std::string(option));
}

// The span is a read-only view of the table, not a copy; it stays valid because the array has
// static storage.
std::span<const OptionHelp> GlobalOptions() {
    // The length comes from the array's own bound, so a row added to the table shows up here with
    // no count to update.
    return kGlobalOptions;
}

// Each entry's name is the variable exactly as it is set in the shell, without a dollar sign. The
// result only describes the variables: no value is read from the environment here.
std::span<const OptionHelp> Environment() {
    return kEnvironment;
}

}  // namespace tessra::cli
