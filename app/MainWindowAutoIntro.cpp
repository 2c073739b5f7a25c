// Auto-intro: after each track start, the row after the one on air may get
// a jingle put in front of it by the auto-intro rules; the Tools menu opens
// the window that edits those rules.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "AutoIntroDialog.h"
#include "AutoIntroRules.h"
#include "PlaylistModel.h"
#include "TrackParams.h"

#include <QDateTime>
#include <QRandomGenerator>

void MainWindow::openAutoIntro()
{
    AutoIntroDialog dialog(this);
    // The dialog stored the switch and the rules itself.
    if (dialog.exec() != QDialog::Accepted || !autoIntro)
        return;
    autoIntro->load();
    appendLog(autoIntro->enabled ? QStringLiteral("Auto Intro: enabled") : QStringLiteral("Auto Intro: disabled"));
}

void MainWindow::onAutoIntroCheck()
{
    autoIntroCheckPending = false;
    // Read now, not at the track start: the engine may have moved on.
    if (engine)
        maybeInsertAutoIntro(engine->followingRow());
}

void MainWindow::maybeInsertAutoIntro(int row)
{
    if (!autoIntro || !autoIntro->enabled || !activePlaylist || row < 0 || row >= activePlaylist->rowCount())
        return;
    const QList<Track>& rows = activePlaylist->tracks();
    const Track target = rows.at(row);
    const QString categoryBefore = row > 0 ? rows.at(row - 1).category : QString();
    if (!autoIntro->considers(target, categoryBefore))
        return;

    const TrackParams params = target.filePath.isEmpty() ? TrackParams() : TrackParams::load(target.filePath);
    const QDateTime now = QDateTime::currentDateTime();
    const int roll = int(QRandomGenerator::global()->bounded(100));
    const int draw = int(QRandomGenerator::global()->generate());
    const AutoIntroRules::Choice choice = autoIntro->choose(target, params, now, roll, draw, currentCategory);
    for (const QString& problem : choice.problems)
        appendLog(problem);
    if (!choice.inserts())
        return;

    Track jingle;
    jingle.filePath = choice.jinglePath;
    fillArtistTitleFromFileName(jingle);
    jingle.category = AutoIntroRules::jingleCategory();
    activePlaylist->insertTrack(row, jingle);
    if (choice.segue.isSet())
        activePlaylist->setSegueOverrides(row, {choice.segue});
    autoIntro->recordUse(choice.rule, now);
    appendLog(autoIntro->insertionLogLine(choice));
}
