#pragma once
// Busy loops beside the program under test, as on a loaded machine: each is
// a shell that spins (no system call, no child of its own) until this object
// goes, and is then killed by its own process id.
//
//   kestrow_test::BusyLoops load(3);
//   ASSERT_EQ(load.running(), 3);
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kestrow_test {

class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto loop = std::make_unique<QProcess>();
            loop->setProcessChannelMode(QProcess::ForwardedChannels);
            loop->start(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (loop->waitForStarted(5000)) {
                loops.push_back(std::move(loop));
            }
        }
    }
    ~BusyLoops()
    {
        for (const auto &loop : loops) {
            loop->kill();
            loop->waitForFinished(5000);
        }
    }
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;

    int running() const { return int(loops.size()); }

private:
    std::vector<std::unique_ptr<QProcess>> loops;
};

} // namespace kestrow_test
