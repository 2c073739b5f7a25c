#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>

// Brings the diagnostics that the subsystems write to their logging
// categories ("ondiravox.library", "ondiravox.automation",
// "ondiravox.services") into the main window's log panel, so a failure the
// operator must see is not only on standard error. Messages still go to the
// handler that was installed before (standard error by default).
//
// One bridge is installed at a time (the newest wins); it gives the previous
// message handler back when it is destroyed. Messages from other threads
// reach lineReceived through the bridge's own thread.
class CategoryLogBridge : public QObject
{
    Q_OBJECT

public:
    explicit CategoryLogBridge(QObject* parent = nullptr);
    ~CategoryLogBridge() override;

    // The log line for a category message, or an empty text when the
    // message is not one for the log panel (another category, or debug).
    static QString logLineFor(QtMsgType type, const char* category, const QString& message);

signals:
    void lineReceived(const QString& text);

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QtMessageHandler m_previousHandler = nullptr;
};
