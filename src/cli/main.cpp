#include "cli/commands.h"

int main(int argc, char** argv) {
    return tessra::cli::Run(argc, argv);
}
