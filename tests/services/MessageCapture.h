#pragma once

#include <QStringList>
#include <QtMessageHandler>

class QSignalSpy;

// The texts a spy on a logMessage(QString) signal has caught, in order.
QStringList logLines(const QSignalSpy& log);

// Collects every debug, info and warning message the process writes while
// the object lives (they still reach the console), so a test can check what
// would have gone to the log.
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList messages() const;
    QString joined() const { return messages().join(QLatin1Char('\n')); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QtMessageHandler m_previous;
};
