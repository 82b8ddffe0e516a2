// Preloaded into a program under test: a resolver that never answers for
// names ending in ".hang.invalid", as a name server that swallows queries
// would make it. Other names go to the real resolver. Each hanging lookup
// says so on standard error first, so a test knows when one has begun.

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

bool Hangs(const char* name) {
    static constexpr char Suffix[] = ".hang.invalid";
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    const size_t suffixLength = sizeof Suffix - 1;
    return length >= suffixLength && std::strcmp(name + length - suffixLength, Suffix) == 0;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    if (Hangs(node)) {
        const std::string line = std::string("hanging resolver: ") + node + "\n";
        [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
        for (;;) ::pause();
    }
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, result);
}
