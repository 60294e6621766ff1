#include "ChainDataStreamInterceptor.h"

#include <QPointer>

// The continuation a method carries while member `index` holds it: it hands
// the method to the next member. Once that member is done it puts itself back,
// so that a member which splits a message (next() once per part) sends every
// part to the next member, not only the first.
struct ChainDataStreamInterceptor::Step
{
    QPointer<ChainDataStreamInterceptor> chain;
    int index;
    DataStreamInterceptionMethod::Continuation saved;

    void operator()(std::shared_ptr<DataStreamInterceptionMethod> method) const
    {
        if (!chain) {
            return;
        }
        chain->runStep(index + 1, method, saved);
        method->setContinuation(*this);
    }
};

ChainDataStreamInterceptor::ChainDataStreamInterceptor(QObject *parent) : DataStreamInterceptor(parent) {}

ChainDataStreamInterceptor::ChainDataStreamInterceptor(QList<DataStreamInterceptor *> interceptors,
                                                       QObject *parent)
    : DataStreamInterceptor(parent), m_interceptors(std::move(interceptors))
{
}

void ChainDataStreamInterceptor::addInterceptors(const QList<DataStreamInterceptor *> &interceptors)
{
    m_interceptors.append(interceptors);
}

bool ChainDataStreamInterceptor::intercept(std::shared_ptr<DataStreamInterceptionMethod> method)
{
    if (m_interceptors.isEmpty()) {
        method->next();
        return true;
    }
    const DataStreamInterceptionMethod::Continuation saved = method->continuation();
    return runStep(0, method, saved);
}

bool ChainDataStreamInterceptor::runStep(int index,
                                         const std::shared_ptr<DataStreamInterceptionMethod> &method,
                                         const DataStreamInterceptionMethod::Continuation &saved)
{
    if (index + 1 >= m_interceptors.size()) {
        method->setContinuation(saved);
    } else {
        method->setContinuation(Step{this, index, saved});
    }
    DataStreamInterceptor *member = m_interceptors.value(index);
    return member ? member->intercept(method) : false;
}

void ChainDataStreamInterceptor::moveToThread(QThread *thread)
{
    DataStreamInterceptor::moveToThread(thread);
    for (DataStreamInterceptor *member : qAsConst(m_interceptors)) {
        if (member) {
            member->moveToThread(thread);
        }
    }
}
