/*
 * Runs RestartWithHugePageHeap before anything else; Run's result is the exit code.
 */
#include "cli/commands.h"
#include "startup/heap_pages.h"

int main(int argc, char** argv) {
    tessra::RestartWithHugePageHeap(argv);
    return tessra::cli::Run(argc, argv);
}
