#pragma once

namespace tessra::cli {

// Exit codes of tessra-cli.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitRefused = 3 };

// Runs one command line; returns the exit code.
int Run(int argc, char** argv);

}  // namespace tessra::cli
