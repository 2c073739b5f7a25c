#pragma once

#include "ScheduledEvent.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QList>
#include <QTest>

// Small fixtures for the tests of scheduled events and their windows.
namespace EventFixtures {

inline ScheduledEvent makeEvent(const QString& name, const QString& action, QTime time, QList<int> days = {},
                                QDate date = {})
{
    ScheduledEvent event;
    event.name = name;
    event.action = action;
    event.time = time;
    event.days = QSet<int>(days.cbegin(), days.cend());
    event.date = date;
    return event;
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

}  // namespace EventFixtures

// Failure messages show an event as its JSON object.
inline char* toString(const ScheduledEvent& event)
{
    return qstrdup(QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact).constData());
}
