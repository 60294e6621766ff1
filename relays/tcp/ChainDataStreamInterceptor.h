#pragma once

#include "DataStreamInterceptor.h"

#include <QList>

// Passes a message through its members in list order; what the last member
// passes on reaches the continuation the method came with. The members are
// not owned. A chain without members passes messages on unchanged.
class ChainDataStreamInterceptor : public DataStreamInterceptor
{
    Q_OBJECT
public:
    explicit ChainDataStreamInterceptor(QObject *parent = nullptr);
    ChainDataStreamInterceptor(QList<DataStreamInterceptor *> interceptors, QObject *parent = nullptr);

    void addInterceptors(const QList<DataStreamInterceptor *> &interceptors);

    bool intercept(std::shared_ptr<DataStreamInterceptionMethod> method) override;
    // Moves the chain, then each member.
    void moveToThread(QThread *thread) override;

private:
    struct Step;
    bool runStep(int index, const std::shared_ptr<DataStreamInterceptionMethod> &method,
                 const DataStreamInterceptionMethod::Continuation &saved);

    QList<DataStreamInterceptor *> m_interceptors;
};
