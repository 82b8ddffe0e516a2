#include "ConsoleEncoding.h"

#include <windows.h>

namespace relvane {

bool UseUtf8ConsoleOutput() {
    // Also the code page the console reads its input in, so that both agree.
    const bool output = SetConsoleOutputCP(CP_UTF8) != 0;
    SetConsoleCP(CP_UTF8);
    return output;
}

}  // namespace relvane
