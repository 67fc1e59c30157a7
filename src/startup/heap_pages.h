#pragma once

namespace tessra {

// A big disk is millions of small records, and on virtual machines the first touch of every
// 4 KiB page of heap is a costly fault: loading a million-file disk spent most of its time
// there. glibc backs its heap with transparent huge pages when told so by a tunable it reads
// before main, so the program, first thing in main, starts itself once more with the tunable
// set. Nothing happens when the tunable is already given (or the program cannot be found
// again: it then runs on as it is).
void RestartWithHugePageHeap(char** argv);

}  // namespace tessra
