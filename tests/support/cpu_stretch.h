#pragma once
// How much a busy machine has stretched the work of a process and of all it
// started: (time on a CPU + time waiting for one) / time on a CPU, over the
// threads of the process tree (/proc/<pid>/task/<tid>/schedstat:
// "<ns on a CPU> <ns waiting for one> <slices>"). 1 on an idle machine;
// about 5 on 8 cores that run 40 busy threads.
//
// A time limit multiplied by it counts the time the machine let the work
// run, not the time other work took: a hang still ends at the limit. A
// thread that spins for ever is stretched no more than the machine stretches
// any thread, and a tree that only sleeps is not stretched at all.
//
// Plain C++ and POSIX: the test launcher uses it as well as the tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrow_test {

class CpuStretch
{
public:
    // Beyond this a limit would no longer bound anything: a machine that
    // busy fails tests by its own fault, and says so. (Beside 24 busy loops
    // of sessions of their own on 8 cores, the threads of a test suite that
    // runs 8 tests at once wait 5 to 15 times as long as they run.)
    static constexpr double Most = 25.0;

    explicit CpuStretch(pid_t root = getpid()) : _root(root) {}

    // Reads the tree's threads now. Each thread keeps the last figures read
    // of it, so a thread or process that has ended still counts.
    void sample()
    {
        for (const pid_t pid : tree()) {
            const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
            DIR *dir = opendir(tasks.c_str());
            if (dir == nullptr) {
                continue;
            }
            while (const dirent *entry = readdir(dir)) {
                const pid_t tid = number(entry->d_name);
                if (tid <= 0) {
                    continue;
                }
                unsigned long long run = 0;
                unsigned long long wait = 0;
                const std::string path = tasks + "/" + entry->d_name + "/schedstat";
                if (FILE *f = std::fopen(path.c_str(), "re")) {
                    if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) {
                        Figures &figures = _threads[{pid, tid}];
                        figures.run = std::max<std::uint64_t>(figures.run, run);
                        figures.wait = std::max<std::uint64_t>(figures.wait, wait);
                    }
                    std::fclose(f);
                }
            }
            closedir(dir);
        }
    }

    // The stretch over what sample() has read so far, 1 to Most. Less than
    // 50 ms on a CPU says too little of the machine to stretch anything (a
    // tree that sleeps); a tree the machine keeps from its CPUs may run no
    // more than that in many seconds, and says so by its waits.
    double stretch() const
    {
        std::uint64_t run = 0;
        std::uint64_t wait = 0;
        for (const auto &thread : _threads) {
            run += thread.second.run;
            wait += thread.second.wait;
        }
        if (run < 50000000ULL) {
            return 1.0;
        }
        return std::clamp(double(run + wait) / double(run), 1.0, Most);
    }

    // The root and every process below it, the root first.
    std::vector<pid_t> tree() const
    {
        std::multimap<pid_t, pid_t> children;
        if (DIR *proc = opendir("/proc")) {
            while (const dirent *entry = readdir(proc)) {
                const pid_t pid = number(entry->d_name);
                if (pid > 0) {
                    const pid_t parent = parentOf(pid);
                    if (parent > 0) {
                        children.emplace(parent, pid);
                    }
                }
            }
            closedir(proc);
        }
        std::vector<pid_t> all{_root};
        std::set<pid_t> seen{_root};
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto range = children.equal_range(all[i]);
            for (auto it = range.first; it != range.second; ++it) {
                if (seen.insert(it->second).second) {
                    all.push_back(it->second);
                }
            }
        }
        return all;
    }

private:
    struct Figures
    {
        std::uint64_t run = 0;
        std::uint64_t wait = 0;
    };

    static pid_t number(const char *text)
    {
        long value = 0;
        for (const char *c = text; *c != '\0'; ++c) {
            if (*c < '0' || *c > '9' || value > 100000000L) {
                return 0;
            }
            value = value * 10 + (*c - '0');
        }
        return pid_t(value);
    }

    // /proc/<pid>/stat: "<pid> (<name>) <state> <parent> ...", where the
    // name may hold spaces and parentheses of its own.
    static pid_t parentOf(pid_t pid)
    {
        const std::string path = "/proc/" + std::to_string(pid) + "/stat";
        FILE *f = std::fopen(path.c_str(), "re");
        if (f == nullptr) {
            return 0;
        }
        char line[512];
        const std::size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[n] = '\0';
        const std::string text(line, n);
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            return 0;
        }
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) {
            return 0;
        }
        return pid_t(parent);
    }

    pid_t _root;
    std::map<std::pair<pid_t, pid_t>, Figures> _threads;
};

} // namespace kestrow_test
