#pragma once
// A small event bus: events are queued from any thread and one loop hands
// them, in order, to every handler whose type matches. EventThread is the
// arrangement the program uses: one bus, one run handler, one worker thread
// to which callables are posted.
#include "errorcode.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace koav {

class Event
{
public:
    using Ptr = std::shared_ptr<Event>;
    virtual ~Event();
    virtual ErrorCode run() = 0;
    virtual int priority() const = 0;
    virtual int32_t type() const = 0;
    virtual int retryCount() const = 0;
    virtual bool isCancelled() const = 0;
    virtual bool isSynchronous() const = 0;
    virtual void cancel() = 0;
};

class FuncEvent : public Event
{
public:
    using Func = std::function<ErrorCode(Event *)>;
    FuncEvent(Func func, int32_t type) : m_func(std::move(func)), m_type(type) {}

    ErrorCode run() override { return m_func ? m_func(this) : ErrorCode::success(); }
    int priority() const override { return 0; }
    int32_t type() const override { return m_type; }
    int retryCount() const override { return 0; }
    bool isCancelled() const override { return false; }
    bool isSynchronous() const override { return false; }
    void cancel() override {}

private:
    Func m_func;
    int32_t m_type;
};

class EventHandler
{
public:
    virtual ~EventHandler();
    // 0 accepts events of every type.
    virtual int32_t type() const = 0;
    virtual ErrorCode handle(const Event::Ptr &event) = 0;
};

class EventRunHandler : public EventHandler
{
public:
    int32_t type() const override { return 0; }
    ErrorCode handle(const Event::Ptr &event) override { return event->run(); }
};

class EventQueue
{
public:
    virtual ~EventQueue();
    virtual ErrorCode push(const Event::Ptr &event) = 0;
    virtual Event::Ptr take() = 0;
};

// Unbounded FIFO; take() blocks while empty. A null event is a legal element.
class BlockEventQueue : public EventQueue
{
public:
    ErrorCode push(const Event::Ptr &event) override;
    Event::Ptr take() override;
    size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<Event::Ptr> m_events;
};

class EventBus
{
public:
    virtual ~EventBus();
    virtual ErrorCode run() = 0;
    virtual ErrorCode quit() = 0;
    virtual ErrorCode post(const Event::Ptr &event) = 0;
    virtual ErrorCode addHandler(EventHandler *handler) = 0;
    virtual ErrorCode removeHandler(EventHandler *handler) = 0;
};

class SyncEventBus : public EventBus
{
public:
    enum State : int32_t
    {
        Idle = 0,
        Running = 2,
        Quitting = 3
    };

    SyncEventBus();
    ~SyncEventBus() override;
    SyncEventBus(const SyncEventBus &) = delete;
    SyncEventBus &operator=(const SyncEventBus &) = delete;

    // Blocks the caller for the life of the loop.
    ErrorCode run() override;
    // Events posted before quit still run; later ones wait for the next run.
    ErrorCode quit() override;
    ErrorCode post(const Event::Ptr &event) override;
    // Handlers are not owned. Not to be called from inside an event of this bus.
    ErrorCode addHandler(EventHandler *handler) override;
    ErrorCode removeHandler(EventHandler *handler) override;

    int32_t state() const { return m_state.load(); }

private:
    void dispatch(const Event::Ptr &event);

    std::mutex m_handlerMutex;
    std::vector<EventHandler *> m_handlers;
    BlockEventQueue *m_queue;
    std::atomic<int32_t> m_state{Idle};
};

class EventThread
{
public:
    EventThread();
    // The owner stops and joins first; destroying an unjoined thread is an error.
    ~EventThread();
    EventThread(const EventThread &) = delete;
    EventThread &operator=(const EventThread &) = delete;

    ErrorCode start();
    ErrorCode stop();
    void join();
    ErrorCode post(const std::function<ErrorCode()> &callable);

    SyncEventBus *bus() const { return m_bus; }

private:
    std::thread m_thread;
    SyncEventBus *m_bus;
    EventRunHandler *m_runHandler;
};

} // namespace koav
