#pragma once
// The user's or the service manager's request to end a console program:
// SIGINT (Ctrl+C) and SIGTERM on POSIX; Ctrl+C, Ctrl+Break, closing the
// console window, logging off and shutting down on Windows. The program
// then ends as it would by itself, not killed halfway.
//
// Install() once, on the main thread, before any other thread starts (on
// POSIX every later thread inherits the blocked signals, so that only
// Wait() takes them). Then one thread calls Wait(), and Finished() once the
// program has wound down.

namespace relvane {

class EndRequest {
public:
    // False when the platform refused (the program then ends only when killed).
    static bool Install();
    // Returns when an end has been requested.
    static void Wait();
    // The program has wound down; on Windows a closing console waits for
    // this before the system ends the process.
    static void Finished();
};

}  // namespace relvane
