/*
 * Starts a program with a filtered environment and redirected standard streams. StartProgram keeps
 * the argument and environment texts in local vectors, hands posix_spawn arrays of pointers into
 * them, and turns a negative descriptor into /dev/null. It returns without waiting, so the caller
 * has to reap the child.
 */
#include "support/cli_process.h"

#include <fcntl.h>
#include <spawn.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tessra::test {
namespace {

// The variable's name with its '=', or the whole text when it has none.
std::string NamePart(const std::string& entry) {
    return entry.substr(0, entry.find('=') + 1);
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    // The '=' belongs to the name: "TESSRA_PASSWORD=" drops that variable but leaves a longer name
    // such as TESSRA_PASSWORD_FILE alone.
    std::vector<std::string> dropped{"TESSRA_PASSWORD=", "TESSRA_FTP_PASSWORD="};
    for (const std::string& e : extra) dropped.push_back(NamePart(e));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const std::string& name : dropped) drop = drop || entry.rfind(name, 0) == 0;
        if (!drop) env.push_back(entry);
    }
    // Added after the filter, so a test can still pass TESSRA_PASSWORD on purpose. An inherited
    // value of the same name is gone by then, which leaves no doubt about which one the child
    // reads.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The result borrows the buffers of texts, so texts must outlive it and stay unchanged. The
// closing null ends the array for exec.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// posix_spawn, not fork and exec: tests start programs from several threads at once, and a
// forked child of a threaded process may not allocate or touch the environment before exec.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, int out, int err, int in) {
    std::vector<std::string> argvTexts{program};
    argvTexts.insert(argvTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = ChildEnvironment(env);
    const std::vector<char*> argv = Pointers(argvTexts);
    const std::vector<char*> envp = Pointers(envTexts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in < 0)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    for (const auto& [from, to] : {std::pair{out, 1}, std::pair{err, 2}}) {
        if (from < 0)
            posix_spawn_file_actions_addopen(&actions, to, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, from, to);
    }
    pid_t pid = -1;
    // posix_spawn returns the error number itself, hence strerror(failed) and not errno.
    const int failed =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    return pid;
}

}  // namespace tessra::test
