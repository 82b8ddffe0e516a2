#include "ConsoleStream.h"

namespace relvane {

ConsoleWrite WriteToConsole(std::FILE* stream, std::string_view text, std::chrono::milliseconds) {
    // Neither a console nor an anonymous pipe can be waited on for room here.
    const size_t written = std::fwrite(text.data(), 1, text.size(), stream);
    if (written != text.size() || std::fflush(stream) != 0) return {ConsoleWrite::Outcome::Failed, written};
    return {ConsoleWrite::Outcome::Written, written};
}

void IgnoreBrokenPipeSignal() {}

}  // namespace relvane
