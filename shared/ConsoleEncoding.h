#pragma once
// Console output in UTF-8. The programs write their texts as UTF-8 (the log's
// "Länge"); a Windows console shows bytes in its own code page (850 or 437
// by default), so the console programs switch its output to UTF-8 first.
// Elsewhere terminals take UTF-8 already and this does nothing.
//
// Call once, at the start of a console path, before anything is written.

namespace relvane {

// False when the console refused the code page (or there is no console);
// the output then shows as the console's code page has it.
bool UseUtf8ConsoleOutput();

}  // namespace relvane
