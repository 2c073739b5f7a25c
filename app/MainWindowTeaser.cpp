// Teasers: the "Add teaser" dialog and the build that renders the teaser
// file and puts it into the playlist.
//
// A teaser previews what will air, so it is planned on the playlist on air
// from the row that plays next there, and lands there, whichever playlist
// the table shows meanwhile. That row is the one after the engine's current
// row, or, right after the playlist was made active (or its rows replaced)
// under a playing track, the row the engine goes on with. The insertion row
// is taken again after the render, because playback moves on while the
// teaser is built.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "PlaylistModel.h"
#include "Teaser.h"
#include "TeaserSettings.h"
#include "VoiceTrackFolder.h"
#include "dialogs/TeaserDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>

namespace {

const QString teaserTitle = QStringLiteral("Add teaser");

// The chooser's name with the suffix of the chosen filter when it has
// neither, so the file's format always shows in its name.
QString withTeaserSuffix(const QString& path, const QString& selectedFilter)
{
    for (const QLatin1String suffix : {QLatin1String(".mp3"), QLatin1String(".wav")}) {
        if (path.endsWith(suffix, Qt::CaseInsensitive))
            return path;
    }
    return path + (selectedFilter.startsWith(QLatin1String("WAV")) ? QStringLiteral(".wav") : QStringLiteral(".mp3"));
}

}  // namespace

PlaylistModel* MainWindow::teaserPlaylist() const
{
    return activePlaylist ? activePlaylist : viewedPlaylist;
}

// The row the engine plays next in playlist order (the queue and shuffle
// aside; a teaser is not offered with shuffle on): after its current row,
// or the row it goes on with when the track on air has no row here.
int MainWindow::teaserNextRow(PlaylistModel* playlist) const
{
    return engine && playlist && engine->model() == playlist ? std::max(engine->followingRow(), 0) : 0;
}

QList<Track> MainWindow::upcomingTeaserTracks() const
{
    PlaylistModel* playlist = teaserPlaylist();
    if (!playlist)
        return {};
    return Teaser::upcomingTracks(playlist->tracks(), teaserNextRow(playlist) - 1);
}

void MainWindow::openTeaserDialog()
{
    if (!viewedPlaylist)
        return;
    if (engine && engine->isShuffle()) {
        QMessageBox::information(
            this, teaserTitle,
            QStringLiteral("Teasers of upcoming tracks need Shuffle turned off, because the running order would not be known."));
        return;
    }
    TeaserDialog dialog(TeaserSettings::load(), [this] { return upcomingTeaserTracks(); }, this);
    connect(&dialog, &TeaserDialog::buildRequested, this, [this, &dialog] { buildTeaser(&dialog); });
    dialog.exec();
}

void MainWindow::buildTeaser(TeaserDialog* dialog)
{
    const TeaserSettings settings = dialog->settings();
    const QList<TeaserElement> plan = Teaser::buildPlan(upcomingTeaserTracks(), settings);
    if (plan.isEmpty()) {
        QMessageBox::information(dialog, teaserTitle, QStringLiteral("There are no eligible upcoming tracks."));
        return;
    }

    // Teasers are offered the folder of recorded voice tracks.
    const QString folder = VoiceTrackFolder::folder();
    QDir().mkpath(folder);
    QString selectedFilter;
    const QString chosen = QFileDialog::getSaveFileName(dialog, QStringLiteral("Save teaser as"),
                                                        folder + QStringLiteral("/teaser.mp3"),
                                                        QStringLiteral("MP3 (*.mp3);;WAV (*.wav)"), &selectedFilter);
    if (chosen.isEmpty())
        return;
    const QString path = withTeaserSuffix(chosen, selectedFilter);
    settings.save();

    if (const QString problem = renderTargetProblem(path); !problem.isEmpty()) {
        appendLog(QStringLiteral("Teaser: ") + problem);
        QMessageBox::warning(dialog, teaserTitle, QStringLiteral("Could not build the teaser."));
        return;
    }

    Teaser teaser;
    connect(&teaser, &Teaser::logMessage, this, &MainWindow::appendLog);
    dialog->setBuilding(true);
    const bool written = teaser.render(plan, path, settings.crossfadeMs);
    dialog->setBuilding(false);
    if (!written) {
        QMessageBox::warning(dialog, teaserTitle, QStringLiteral("Could not build the teaser."));
        return;
    }

    if (PlaylistModel* playlist = teaserPlaylist()) {
        playlist->insertTrack(std::min(teaserNextRow(playlist), playlist->rowCount()), Teaser::teaserTrack(path));
        updatePlaylistTotals();
    }
    appendLog(QStringLiteral("Teaser added: ") + QFileInfo(path).fileName());
    dialog->accept();
}
