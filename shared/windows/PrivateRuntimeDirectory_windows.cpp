#include "PrivateRuntimeDirectory.h"

namespace relvane {

// Windows has no runtime directory for a program to miss: nothing to make.
PrivateRuntimeDirectory::PrivateRuntimeDirectory() = default;

PrivateRuntimeDirectory::~PrivateRuntimeDirectory() = default;

}  // namespace relvane
