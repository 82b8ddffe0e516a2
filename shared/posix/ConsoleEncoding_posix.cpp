#include "ConsoleEncoding.h"

namespace relvane {

bool UseUtf8ConsoleOutput() { return true; }  // terminals here take UTF-8 as written

}  // namespace relvane
