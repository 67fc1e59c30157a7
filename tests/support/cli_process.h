// Starting the tessra-cli program under test in a child process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tessra::test {

// Starts program with args. Its environment is the test's own without the passwords it may
// hold, plus env ("NAME=value"); stdin, stdout and stderr come from and go to the given
// descriptors (-1: /dev/null), which the caller keeps and closes. The child's process id;
// throws std::runtime_error when it cannot start.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, int out = -1, int err = -1, int in = -1);

}  // namespace tessra::test
