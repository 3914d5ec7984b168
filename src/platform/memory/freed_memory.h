#pragma once
// Giving memory the process freed back to the system.
//
// glibc gives a heap's free memory back only from its top, and maps a block apart (given
// back as it is freed) only above a size that it raises to the largest such block freed so
// far. After a long dictation take, the copies of the next take's audio are therefore
// carved from the heaps of the threads that made them, and once freed they stay with those
// heaps. The speech engine gives them back after each take with giveFreedMemoryBack(),
// rather than fixing that size for every allocation of the process: a fixed size maps and
// unmaps every large block of every feature (window search's captures among them) and
// made those slower.
//
// Any thread; it takes each heap's lock in turn, for a few milliseconds in all.
namespace kestrova::memory {

// Gives the whole free pages of every heap of the process back to the system.
void giveFreedMemoryBack();

}  // namespace kestrova::memory
