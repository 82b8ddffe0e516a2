#include "ProcessStats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>

namespace relvane::bench {
namespace {

std::string ProcPath(int pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

std::optional<int> CountEntries(const std::string& directory) {
    std::error_code failure;
    std::filesystem::directory_iterator entries(directory, failure);
    if (failure) return std::nullopt;
    int count = 0;
    for (const auto& entry : entries) {
        (void)entry;
        ++count;
    }
    return count;
}

// The parent's pid, field 4 of /proc/<pid>/stat.
std::optional<int> ParentPid(int pid) {
    std::ifstream file(ProcPath(pid, "stat"));
    std::string content;
    if (!std::getline(file, content)) return std::nullopt;
    const size_t nameEnd = content.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(content.substr(nameEnd + 1));
    std::string state;
    int parent = 0;
    if (!(fields >> state >> parent)) return std::nullopt;
    return parent;
}

std::vector<int> ChildPids(int pid) {
    std::vector<int> children;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failure)) {
        const std::string name = entry.path().filename().string();
        int candidate = 0;
        const auto parsed = std::from_chars(name.data(), name.data() + name.size(), candidate);
        if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size()) continue;  // not a process
        if (ParentPid(candidate) == pid) children.push_back(candidate);
    }
    return children;
}

// The inodes of the sockets that pid holds open ("socket:[INODE]" links).
void CollectSocketInodes(int pid, std::set<unsigned long long>& inodes) {
    std::error_code failure;
    const std::string prefix = "socket:[";
    for (const auto& entry : std::filesystem::directory_iterator(ProcPath(pid, "fd"), failure)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (unreadable || target.rfind(prefix, 0) != 0) continue;
        unsigned long long inode = 0;
        const char* first = target.data() + prefix.size();
        if (std::from_chars(first, target.data() + target.size(), inode).ec == std::errc()) inodes.insert(inode);
    }
}

}  // namespace

std::optional<double> CpuSeconds(int pid) {
    std::ifstream file(ProcPath(pid, "stat"));
    std::string content;
    if (!std::getline(file, content)) return std::nullopt;
    // The command name in parentheses may hold blanks; the fields follow the last ')'.
    const size_t nameEnd = content.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(content.substr(nameEnd + 1));
    // From the state (field 3) on: utime is field 14 and stime field 15.
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;
    unsigned long long userTicks = 0;
    unsigned long long systemTicks = 0;
    if (!(fields >> userTicks >> systemTicks)) return std::nullopt;
    return static_cast<double>(userTicks + systemTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<int> ProcessTree(int pid) {
    std::vector<int> pids = ChildPids(pid);
    pids.insert(pids.begin(), pid);
    return pids;
}

std::optional<long> ResidentKilobytes(int pid) {
    std::ifstream file(ProcPath(pid, "status"));
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream value(line.substr(6));
        long kilobytes = 0;
        if (value >> kilobytes) return kilobytes;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> ThreadCount(int pid) { return CountEntries(ProcPath(pid, "task")); }

std::optional<int> OpenDescriptorCount(int pid) { return CountEntries(ProcPath(pid, "fd")); }

std::optional<long> OpenFilesLimit(int pid) {
    std::ifstream file(ProcPath(pid, "limits"));
    std::string line;
    const std::string name = "Max open files";
    while (std::getline(file, line)) {
        if (line.rfind(name, 0) != 0) continue;
        std::istringstream values(line.substr(name.size()));
        std::string soft;
        values >> soft;
        if (soft == "unlimited") return std::numeric_limits<long>::max();
        long limit = 0;
        if (std::from_chars(soft.data(), soft.data() + soft.size(), limit).ec != std::errc()) return std::nullopt;
        return limit;
    }
    return std::nullopt;
}

std::optional<unsigned long long> UdpReceiveBufferErrors() {
    // Two "Udp:" lines: the field names, then their values.
    std::ifstream file("/proc/net/snmp");
    std::string names;
    std::string values;
    while (std::getline(file, names)) {
        if (names.rfind("Udp:", 0) != 0 || !std::getline(file, values)) continue;
        std::istringstream nameFields(names);
        std::istringstream valueFields(values);
        std::string name;
        std::string value;
        while (nameFields >> name && valueFields >> value) {
            if (name != "RcvbufErrors") continue;
            unsigned long long count = 0;
            if (std::from_chars(value.data(), value.data() + value.size(), count).ec != std::errc()) return std::nullopt;
            return count;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<unsigned long long> UdpDropsOfProcesses(const std::vector<int>& pids) {
    std::set<unsigned long long> inodes;
    for (const int pid : pids) CollectSocketInodes(pid, inodes);
    std::ifstream file("/proc/net/udp");
    if (!file) return std::nullopt;
    std::string line;
    std::getline(file, line);  // the field names
    unsigned long long drops = 0;
    while (std::getline(file, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
        std::istringstream fields(line);
        std::string skipped;
        for (int field = 0; field < 9; ++field) fields >> skipped;
        unsigned long long inode = 0;
        std::string reference, pointer;
        unsigned long long dropped = 0;
        if (!(fields >> inode >> reference >> pointer >> dropped)) continue;
        if (inodes.count(inode) > 0) drops += dropped;
    }
    return drops;
}

std::optional<double> MachineBusySeconds() {
    std::ifstream file("/proc/stat");
    std::string name;
    if (!(file >> name) || name != "cpu") return std::nullopt;
    // user nice system idle iowait irq softirq steal (guest time is inside user)
    unsigned long long ticks[8] = {};
    for (unsigned long long& value : ticks)
        if (!(file >> value)) return std::nullopt;
    const unsigned long long busy = ticks[0] + ticks[1] + ticks[2] + ticks[5] + ticks[6] + ticks[7];
    return static_cast<double>(busy) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace relvane::bench
