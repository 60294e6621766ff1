/*
 * Runs queued events one after another on the thread that calls SyncEventBus::run. Producers
 * append to a mutex-guarded queue, and the loop takes the oldest event and offers it to the
 * matching handlers. A null event is the stop signal, and an atomic state decides whether run and
 * quit are accepted. EventThread puts that loop on a worker thread: start, post callables, stop,
 * then join before destruction.
 */
#include "eventbus.h"

#include <algorithm>

namespace koav {

Event::~Event() = default;
EventHandler::~EventHandler() = default;
EventQueue::~EventQueue() = default;
EventBus::~EventBus() = default;

ErrorCode BlockEventQueue::push(const Event::Ptr &event)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    m_condition.notify_one();
    return ErrorCode::success();
}

Event::Ptr BlockEventQueue::take()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate guards against spurious wakeups and lets take() return at once if an event is
    // already queued.
    m_condition.wait(lock, [this] { return !m_events.empty(); });
    Event::Ptr event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

size_t BlockEventQueue::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}

SyncEventBus::SyncEventBus() : m_queue(new BlockEventQueue) {}

SyncEventBus::~SyncEventBus()
{
    delete m_queue;
}

ErrorCode SyncEventBus::run()
{
    int32_t expected = Idle;
    // Only one caller can move Idle to Running, so a second run() fails instead of competing for
    // events.
    if (!m_state.compare_exchange_strong(expected, Running)) {
        return ErrorCode(ErrorCode::AlreadyInitialized);
    }
    for (;;) {
        Event::Ptr event = m_queue->take();
        if (!event) {
            break;
        }
        dispatch(event);
    }
    m_state.store(Idle);
    return ErrorCode::success();
}

void SyncEventBus::dispatch(const Event::Ptr &event)
{
    // Held while handlers run, so adding or removing a handler from another thread waits for the
    // current event.
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    const int32_t type = event->type();
    for (EventHandler *handler : m_handlers) {
        const int32_t wanted = handler->type();
        if (wanted != 0 && wanted != type) {
            continue;
        }
        handler->handle(event);
    }
}

ErrorCode SyncEventBus::quit()
{
    int32_t expected = Running;
    // Only the first quit of a run succeeds, so a second one cannot leave an extra null that would
    // end the next run early.
    if (!m_state.compare_exchange_strong(expected, Quitting)) {
        return ErrorCode(ErrorCode::Uninitialized);
    }
    return m_queue->push(nullptr);
}

ErrorCode SyncEventBus::post(const Event::Ptr &event)
{
    return m_queue->push(event);
}

ErrorCode SyncEventBus::addHandler(EventHandler *handler)
{
    if (!handler) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [handler] cannot be null");
    }
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (std::find(m_handlers.begin(), m_handlers.end(), handler) != m_handlers.end()) {
        return ErrorCode(ErrorCode::AlreadyExists);
    }
    m_handlers.push_back(handler);
    return ErrorCode::success();
}

ErrorCode SyncEventBus::removeHandler(EventHandler *handler)
{
    if (!handler) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [handler] cannot be null");
    }
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    auto it = std::find(m_handlers.begin(), m_handlers.end(), handler);
    if (it == m_handlers.end()) {
        return ErrorCode(ErrorCode::NotFound);
    }
    m_handlers.erase(it);
    return ErrorCode::success();
}

EventThread::EventThread() : m_bus(new SyncEventBus), m_runHandler(new EventRunHandler)
{
    m_bus->addHandler(m_runHandler);
}

EventThread::~EventThread()
{
    // The bus holds a raw pointer to the handler, so it goes first.
    delete m_bus;
    delete m_runHandler;
}

ErrorCode EventThread::start()
{
    SyncEventBus *bus = m_bus;
    m_thread = std::thread([bus] { bus->run(); });
    // stop() right after start() must not find the bus still idle: its quit
    // would be refused and join() would wait forever.
    while (bus->state() == SyncEventBus::Idle) {
        std::this_thread::yield();
    }
    return ErrorCode::success();
}

ErrorCode EventThread::stop()
{
    // The result is dropped, so stopping an idle bus also reports success. Earlier events may
    // still be running until join() returns.
    m_bus->quit();
    return ErrorCode::success();
}

void EventThread::join()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_thread = std::thread();
}

ErrorCode EventThread::post(const std::function<ErrorCode()> &callable)
{
    if (!callable) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [callable] cannot be null");
    }
    // Type 0 matches only handlers that accept everything, such as the run handler. dispatch()
    // discards the callable's result, so the callable must report its own failures.
    auto event = std::make_shared<FuncEvent>([callable](Event *) { return callable(); }, 0);
    return m_bus->post(event);
}

} // namespace koav
