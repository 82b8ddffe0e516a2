#pragma once
// A folder of the test's own that is the current folder while it lives, for
// the settings and history files the model reads there. Test thread only.

#include <atomic>
#include <random>
#include <filesystem>
#include <fstream>
#include <string>

namespace relvane::testing {

class ScratchFolder {
public:
    ScratchFolder() : Previous(std::filesystem::current_path()) {
        static std::atomic<int> counter{0};
        Path = std::filesystem::temp_directory_path() /
               ("relvane-model-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(Path);
        std::filesystem::current_path(Path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::current_path(Previous, ignored);
        std::filesystem::remove_all(Path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    void Write(const std::string& name, const std::string& contents) const {
        std::ofstream(Path / name, std::ios::binary) << contents;
    }

private:
    std::filesystem::path Previous;
    std::filesystem::path Path;
};

}  // namespace relvane::testing
