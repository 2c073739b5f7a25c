#pragma once

#include "ModalDriver.h"
#include "Track.h"
#include "WindowTestHelpers.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>

// Rows and answers shared by the tests of the playlist's tool actions
// (render, normalise, teasers, printing) and their dialogs.
namespace ToolActionsTestSupport {

// A row for a file, with the tags the file carries.
inline Track fileRow(const QString& path)
{
    Track track = Track::fromPath(path);
    track.filePath = path;
    return track;
}

// A row for a file that need not exist, of a known length.
inline Track songRow(const QString& artist, const QString& title, qint64 ms = 180000)
{
    return WindowTestHelpers::fileTrack(QStringLiteral("/music/%1.mp3").arg(title), artist, title, ms);
}

inline Track stopRow()
{
    return Track::commandRow(QStringLiteral("stop"));
}

inline Track streamRow(const QString& url = QStringLiteral("http://127.0.0.1:9/live"))
{
    Track track;
    track.isStream = true;
    track.filePath = url;
    track.title = QStringLiteral("Live");
    return track;
}

inline QStringList listTexts(const QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

// What an operator saw of one message box.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the next message box with its default button and notes it.
inline void answerBox(SeenBox& seen)
{
    ModalDriver::whenShown<QMessageBox>([&seen](QMessageBox* box) {
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        if (box->defaultButton())
            box->defaultButton()->click();
        else
            box->accept();
    });
}

}  // namespace ToolActionsTestSupport
