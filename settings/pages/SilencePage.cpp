/*
 * Edits the silence detector's settings with SilenceDetector itself as the reader and writer of
 * the stored values. The constructor builds three groups with starting values, load() replaces
 * them from a temporary detector, and save() loads another one, overwrites its settings from the
 * widgets and stores it. Sliders hold whole numbers, so the threshold is kept in hundredths on the
 * page and converted in both directions. The combo box's item data, not its position, identifies
 * the action and decides whether the playlist fields are enabled.
 */
#include "SilencePage.h"

#include "PageWidgets.h"
#include "SilenceDetector.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// The item data of "Load an extra playlist". onActionChanged() compares against it, and save()
// passes it to actionFromIndex(), so it must stay the number that function takes for this action.
constexpr int loadPlaylistAction = 2;

// Two decimals match the slider's steps: position 5 is 0.05 and shows as "0.05".
QString thresholdText(double threshold)
{
    return QString::number(threshold, 'f', 2);
}

}  // namespace

SilencePage::SilencePage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageWidgets::title(QStringLiteral("Silence detector"), this));
    layout->addWidget(PageWidgets::note(QStringLiteral("Checks the output sound level; if it stays below the threshold "
                                                       "for the length of time set below, the chosen action is "
                                                       "performed."),
                                        this));
    m_enabled = new QCheckBox(QStringLiteral("On"), this);
    m_enabled->setObjectName(QStringLiteral("silenceEnabled"));
    layout->addWidget(m_enabled);
    layout->addWidget(buildLengthGroup());
    layout->addWidget(buildActionGroup());
    layout->addWidget(buildThresholdGroup());
    layout->addStretch();
}

QWidget* SilencePage::buildLengthGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Length of silence before acting"), this);
    auto* row = new QHBoxLayout(group);
    m_length = new QSlider(Qt::Horizontal, group);
    m_length->setObjectName(QStringLiteral("silenceLength"));
    m_length->setRange(1, 300);
    // Set before the connection below, so the label does not follow this change; its starting text
    // "10 s" has to agree with the value here.
    m_length->setValue(10);
    m_lengthLabel = new QLabel(QStringLiteral("10 s"), group);
    m_lengthLabel->setObjectName(QStringLiteral("silenceLengthLabel"));
    m_lengthLabel->setMinimumWidth(48);
    connect(m_length, &QSlider::valueChanged, this,
            [this](int seconds) { m_lengthLabel->setText(QString::number(seconds) + QStringLiteral(" s")); });
    row->addWidget(m_length, 1);
    row->addWidget(m_lengthLabel);
    return group;
}

QWidget* SilencePage::buildActionGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Action to take on silence"), this);
    auto* grid = new QGridLayout(group);
    m_action = new QComboBox(group);
    m_action->setObjectName(QStringLiteral("silenceAction"));
    m_action->addItem(QStringLiteral("Play the next track"), 0);
    m_action->addItem(QStringLiteral("Repeat the current playlist"), 1);
    m_action->addItem(QStringLiteral("Load an extra playlist"), loadPlaylistAction);
    m_playlist = new QLineEdit(group);
    m_playlist->setObjectName(QStringLiteral("silencePlaylist"));
    m_playlist->setPlaceholderText(QStringLiteral("playlist to load (.m3u)"));
    m_browse = new QPushButton(QStringLiteral("Browse…"), group);
    m_browse->setObjectName(QStringLiteral("silencePlaylistBrowse"));

    grid->addWidget(m_action, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Playlist:"), group), 1, 0);
    grid->addWidget(m_playlist, 1, 1);
    grid->addWidget(m_browse, 1, 2);

    connect(m_browse, &QPushButton::clicked, this, &SilencePage::browsePlaylist);
    // Connected after the items are added, because adding the first item to an empty list already
    // changes the index, at a time when the playlist fields do not exist yet. The direct call then
    // sets their starting state.
    connect(m_action, &QComboBox::currentIndexChanged, this, &SilencePage::onActionChanged);
    onActionChanged();
    return group;
}

QWidget* SilencePage::buildThresholdGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Silence threshold"), this);
    auto* row = new QHBoxLayout(group);
    m_threshold = new QSlider(Qt::Horizontal, group);
    m_threshold->setObjectName(QStringLiteral("silenceThreshold"));
    // In hundredths: 0 to 20 covers thresholds from 0.00 to 0.20, and the starting position 2 is
    // 0.02, as the label says.
    m_threshold->setRange(0, 20);
    m_threshold->setValue(2);
    m_thresholdLabel = new QLabel(QStringLiteral("0.02"), group);
    m_thresholdLabel->setObjectName(QStringLiteral("silenceThresholdLabel"));
    m_thresholdLabel->setMinimumWidth(48);
    connect(m_threshold, &QSlider::valueChanged, this,
            [this](int hundredths) { m_thresholdLabel->setText(thresholdText(hundredths / 100.0)); });
    row->addWidget(m_threshold, 1);
    row->addWidget(m_thresholdLabel);
    return group;
}

void SilencePage::onActionChanged()
{
    const bool loadsPlaylist = m_action->currentData().toInt() == loadPlaylistAction;
    // The path stays in the disabled field, so switching to another action and back does not lose
    // it; save() stores it whatever the action is.
    m_playlist->setEnabled(loadsPlaylist);
    m_browse->setEnabled(loadsPlaylist);
}

void SilencePage::browsePlaylist()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Playlist to load on silence"), QString(),
                                                        QStringLiteral("Playlists (*.m3u *.m3u8);;All files (*)"));
    if (!chosen.isEmpty())
        m_playlist->setText(chosen);
}

void SilencePage::load()
{
    // A temporary detector, used just to read the stored settings.
    SilenceDetector stored;
    stored.loadSettings();
    m_enabled->setChecked(stored.isEnabled());
    m_length->setValue(stored.timeoutSeconds());
    // Set by hand because the slider signals only a real change: a stored 10 equals the starting
    // value and sends nothing. It also shows the stored number when the slider cannot, since a
    // stored 400 would leave the slider at 300.
    m_lengthLabel->setText(QString::number(stored.timeoutSeconds()) + QStringLiteral(" s"));
    // Hundredths, truncated; the tiny allowance keeps a value that is a
    // whole step on its step when its hundredfold comes out a hair under
    // the whole number in binary (0.29 gives 28.999...).
    m_threshold->setValue(int(stored.threshold() * 100.0 + 1e-9));
    // Must follow setValue(), whose signal writes the slider's rounded-down value into the label.
    // For a stored 0.027 the slider goes to 2 and the label ends as "0.03", the stored value to
    // two decimals.
    m_thresholdLabel->setText(thresholdText(stored.threshold()));
    PageWidgets::selectByData(m_action, stored.action());
    m_playlist->setText(stored.extraPlaylist());
}

void SilencePage::save(QStringList& problems) const
{
    SilenceDetector detector;
    // Starts from the stored settings, so a playlist path refused below leaves the stored one in
    // the detector, and saveSettings() writes that back.
    detector.loadSettings();
    detector.setEnabled(m_enabled->isChecked());
    detector.setTimeoutSeconds(m_length->value());
    // Divided by 100.0, not 100: whole-number division would turn each position from 0 to 20 into
    // 0. Position 7 gives 0.07.
    detector.setThreshold(m_threshold->value() / 100.0);
    detector.setAction(SilenceDetector::actionFromIndex(m_action->currentData().toInt()));
    const QString playlist = m_playlist->text().trimmed();
    // A refused path is reported and skipped on its own; the other settings are still saved.
    if (PageWidgets::acceptsPath(QStringLiteral("Silence"), QStringLiteral("playlist"), playlist, problems))
        detector.setExtraPlaylist(playlist);
    detector.saveSettings();
}
