#pragma once
// Figures of a running process read from /proc: CPU time, resident memory,
// threads and open descriptors. Each returns nullopt when the process is gone
// or the file cannot be read.

#include <optional>
#include <vector>

namespace relvane::bench {

// User plus system CPU time in seconds (/proc/<pid>/stat utime + stime).
std::optional<double> CpuSeconds(int pid);
// VmRSS of /proc/<pid>/status, in kilobytes.
std::optional<long> ResidentKilobytes(int pid);
// Entries of /proc/<pid>/task.
std::optional<int> ThreadCount(int pid);
// Entries of /proc/<pid>/fd.
std::optional<int> OpenDescriptorCount(int pid);

// The soft limit on open descriptors of pid ("Max open files" in /proc/<pid>/limits).
std::optional<long> OpenFilesLimit(int pid);

// The machine's count of UDP datagrams dropped for a full receive buffer
// (RcvbufErrors of /proc/net/snmp): where a lost datagram was lost.
std::optional<unsigned long long> UdpReceiveBufferErrors();

// Datagrams dropped for a full receive buffer at the UDP sockets that pids
// hold open (the drops column of /proc/net/udp), counted once per socket.
std::optional<unsigned long long> UdpDropsOfProcesses(const std::vector<int>& pids);
// pid and its child processes.
std::vector<int> ProcessTree(int pid);

// CPU time that the whole machine spent busy (every state of the first line
// of /proc/stat but idle and iowait), in seconds: with the figures of the
// measured processes, what other programs took meanwhile.
std::optional<double> MachineBusySeconds();

// Hundreds of client sockets and game ports: lifts this process's soft limit
// on open descriptors to the hard one.
void RaiseDescriptorLimit();

}  // namespace relvane::bench
