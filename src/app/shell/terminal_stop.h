#pragma once
// A stop from the terminal: Ctrl+Z (SIGTSTP), or a program in the background that reads
// from it or, under `stty tostop`, writes to it (SIGTTIN, SIGTTOU). It stops the program as
// ever, except while the program holds the X server (x11::ServerHold): a process stopped
// there would leave every client of the display waiting until it goes on. A stop that
// comes during a hold is marked pending and the program stops as the last hold ends.
// After a continue (fg, SIGCONT) the next stop is handled alike. Every stop lets the
// configuration store's lease on its file go first, as the store's own handler would.
//
// A stop signal ignored when the program starts stays ignored.
namespace kestrova::app {

// Installs the handler of the three stop signals. Call once, early in the start.
void catchTerminalStops();

}  // namespace kestrova::app
