#pragma once
// A stream written to a TCP server's clients straight from the thread it
// arrives in, while the server and its clients live in a thread of their
// own: the device's MAVLink, sequenced and published in the cloud library's
// UDP link thread, reaches the ground stations without waking another
// thread, and nothing the stations do (connect in crowds, send without
// pause, send garbage) is read, parsed or judged in the cloud link's thread.
//
//   stream thread:  write(message) --gathered--> flush(): to each client's
//                   tcpio::SharedSocketWriter whose gate is open, in one
//                   system call per client
//   server thread:  addClient() / removeClient() as clients come and go;
//                   their gates follow the server's judgement of writes
//                   (TransmissionController's Writable bit)
//
// What the stream thread writes in one pass of its event loop goes
// together (tcpio::PassBatcher): at the end of the pass, when the run
// reaches MaxGatheredBytes, when a message finds the run MaxWait old, or
// when the batcher's timer fires; the timer cannot cut into a handler that
// runs, so a message waits at most MaxWait or, in a thread busy longer than
// that, until the handler it came in (and those the thread was woken for
// with it) has returned. The stream thread writes to at most
// DirectClients clients itself: with more, a run goes to the server's
// thread (one wake-up a run), which writes it to them through the server's
// interceptors, and so do the runs after it until those are written, so
// that no client gets runs out of order. How many clients there are is up
// to whoever connects; what the stream thread does for them is not.
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QVector>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QThread;
namespace tcpio {
class PassBatcher;
class SharedSocketWriter;
}

class StreamFanOut : public QObject
{
    Q_OBJECT
public:
    // Clients the stream thread writes to itself, at most.
    static constexpr int DirectClients = 16;
    // The longest a message waits for the rest of its run.
    static constexpr std::chrono::microseconds MaxWait{100};
    // A run that reaches this many bytes goes at once.
    static constexpr int MaxGatheredBytes = 64 * 1024;

    struct Client
    {
        std::shared_ptr<tcpio::SharedSocketWriter> writer;
        std::shared_ptr<const std::atomic<bool>> open;
    };
    // Takes a run in the server's thread's stead: queues it to the server.
    using HandOff = std::function<void(QVector<QByteArray> run)>;

    // Moves itself into the stream thread (a running thread, not the
    // caller's); from there on its members are called as marked.
    explicit StreamFanOut(QThread *streamThread);

    // Stream thread.
    void write(const QByteArray &message);
    // The run now.
    void flush();

    // Server thread.
    void addClient(Client client);
    void removeClient(const tcpio::SharedSocketWriter *writer);
    void setHandOff(HandOff handOff);
    // The server wrote this many handed-off runs.
    void handedOffDone(int runs);
    // The server goes: nothing reaches it or its clients from now on.
    void detach();

    int clientCount() const;

private:
    void writeRun();

    tcpio::PassBatcher *m_pass = nullptr;
    QVector<QByteArray> m_gathered;

    mutable QMutex m_mutex; // what the server's thread changes
    QVector<Client> m_clients;
    HandOff m_handOff;
    int m_handedOff = 0; // runs with the server, not written yet
};
