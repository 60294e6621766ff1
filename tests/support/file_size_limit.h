#pragma once
// A full disk as this process meets it, for a test: the soft file-size limit
// lowered (RLIMIT_FSIZE), with SIGXFSZ ignored, so that a write past the
// limit fails with EFBIG as a write to a full disk fails with ENOSPC, while
// files are still made, opened and renamed. Both are put back when it goes.
// The limit holds for every thread of the process: keep it around the call
// under test only.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(bytes, m_saved.rlim_max);
        m_ok = m_signal != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        if (m_signal != SIG_ERR) {
            std::signal(SIGXFSZ, m_signal);
        }
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_signal)(int) = SIG_ERR;
    bool m_ok = false;
};
