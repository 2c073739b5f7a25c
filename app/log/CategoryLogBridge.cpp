/*
 * Takes over Qt's process-wide message handler and turns category messages into panel lines with
 * logLineFor. The handler is a plain function with no object behind it, so the active bridge and
 * the handler to chain to sit in file-level variables. One mutex guards them, since messages can
 * come from several threads. handleMessage reads them under the lock, passes the message on, then
 * emits.
 */
#include "CategoryLogBridge.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cstdio>

namespace {

QMutex bridgeMutex;
CategoryLogBridge* activeBridge = nullptr;
QtMessageHandler chainedHandler = nullptr;

constexpr QLatin1StringView categoryPrefix("ondiravox.");

}  // namespace

CategoryLogBridge::CategoryLogBridge(QObject* parent) : QObject(parent)
{
    QMutexLocker lock(&bridgeMutex);
    m_previousHandler = qInstallMessageHandler(&CategoryLogBridge::handleMessage);
    // With bridge B created while A is active, Qt hands back handleMessage itself; chaining to
    // that would recurse without end, so B takes A's predecessor.
    if (m_previousHandler == &CategoryLogBridge::handleMessage)
        m_previousHandler = chainedHandler;  // another bridge was active
    chainedHandler = m_previousHandler;
    activeBridge = this;
}

CategoryLogBridge::~CategoryLogBridge()
{
    QMutexLocker lock(&bridgeMutex);
    if (activeBridge != this)
        return;
    activeBridge = nullptr;
    qInstallMessageHandler(m_previousHandler);
    chainedHandler = nullptr;
}

QString CategoryLogBridge::logLineFor(QtMsgType type, const char* category, const QString& message)
{
    if (type == QtDebugMsg || !category)
        return {};
    const QLatin1StringView name(category);
    // The bare prefix is refused too, so subsystem[0] below exists: "ondiravox.library" with "no
    // file" gives "Library: no file".
    if (!name.startsWith(categoryPrefix) || name.size() == categoryPrefix.size())
        return {};
    QString subsystem = QString(name.sliced(categoryPrefix.size()));
    subsystem[0] = subsystem[0].toUpper();
    return subsystem + QStringLiteral(": ") + message;
}

void CategoryLogBridge::handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    CategoryLogBridge* sameThreadBridge = nullptr;
    const QString line = logLineFor(type, context.category, message);
    {
        QMutexLocker lock(&bridgeMutex);
        previous = chainedHandler;
        if (activeBridge && !line.isEmpty()) {
            if (QThread::currentThread() == activeBridge->thread()) {
                sameThreadBridge = activeBridge;
            } else {
                CategoryLogBridge* bridge = activeBridge;
                // Posted under the lock: the bridge's destructor waits for the same mutex, so the
                // bridge outlives the posting.
                QMetaObject::invokeMethod(
                    bridge, [bridge, line] { emit bridge->lineReceived(line); }, Qt::QueuedConnection);
            }
        }
    }
    if (previous) {
        previous(type, context, message);
    } else {
        std::fputs(qPrintable(qFormatLogMessage(type, context, message) + QLatin1Char('\n')), stderr);
        std::fflush(stderr);
    }
    // Outside the lock: a receiver may write to a category itself.
    if (sameThreadBridge)
        emit sameThreadBridge->lineReceived(line);
}
