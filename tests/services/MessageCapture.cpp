#include "MessageCapture.h"

#include <QSignalSpy>

namespace {
QStringList captured;
QtMessageHandler chained = nullptr;
}  // namespace

MessageCapture::MessageCapture()
{
    captured.clear();
    m_previous = qInstallMessageHandler(&MessageCapture::handle);
    chained = m_previous;
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
    chained = nullptr;
}

QStringList MessageCapture::messages() const
{
    return captured;
}

void MessageCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    captured.append(text);
    if (chained)
        chained(type, context, text);
}

QStringList logLines(const QSignalSpy& log)
{
    QStringList all;
    for (const QList<QVariant>& line : log)
        all << line.first().toString();
    return all;
}
