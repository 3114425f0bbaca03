/*
 * Keeps what connections learn about each server in tables shared by all threads, under the string
 * that key builds; entries stay until clear empties them.
 */
#include "engine/PipelineSupport.h"

#include "QsLog/QsLog.h"

#include <QHash>
#include <QMutex>
#include <QSet>

namespace {
// Guards the three tables below; each method holds it only for its own lookup or change.
QMutex mutex;
QSet<QString> refused;
QSet<QString> proven;
QHash<QString, int> depths;
}  // namespace

QString PipelineSupport::key(const QString& host, int port)
{
    // Host names ignore case, so "News.Host" and "news.host" on port 119 both give
    // "news.host:119".
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

bool PipelineSupport::isRefused(const QString& key)
{
    QMutexLocker lock(&mutex);
    return refused.contains(key);
}

bool PipelineSupport::markRefused(const QString& key, const QString& why)
{
    {
        QMutexLocker lock(&mutex);
        // Test and insert share one lock, so of several threads refusing a server at once only one
        // logs it.
        if (refused.contains(key))
            return false;
        refused.insert(key);
    }
    QLOG_INFO() << qPrintable(QStringLiteral("Server %1 cannot take several requests at once (%2): one "
                                             "request at a time from now on")
                                      .arg(key, why));
    return true;
}

bool PipelineSupport::isProven(const QString& key)
{
    QMutexLocker lock(&mutex);
    return proven.contains(key);
}

void PipelineSupport::markProven(const QString& key)
{
    QMutexLocker lock(&mutex);
    proven.insert(key);
}

void PipelineSupport::noteDepth(const QString& key, int depth)
{
    QMutexLocker lock(&mutex);
    depths.insert(key, depth);
}

int PipelineSupport::learntDepth(const QString& key)
{
    QMutexLocker lock(&mutex);
    return depths.value(key, 0);
}

void PipelineSupport::clear()
{
    QMutexLocker lock(&mutex);
    refused.clear();
    proven.clear();
    depths.clear();
}
