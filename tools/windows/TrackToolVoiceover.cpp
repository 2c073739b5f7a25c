// TrackToolDialog: the Voiceover section (voice insert summary, the
// "Voiceover parameters" editor and pre-listening).
#include "TrackToolDialog.h"

#include "AudioPlayer.h"
#include "ElidedLabel.h"
#include "OneLine.h"
#include "VoiceoverParamsDialog.h"

#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace {

// The last component of a file or folder path, trailing separators ignored.
QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    // Without this loop a folder path such as "C:\voices\night\" would yield an empty name,
    // because section(-1) returns the text after the final separator.
    while (trimmed.size() > 1 && (trimmed.endsWith(QLatin1Char('/')) || trimmed.endsWith(QLatin1Char('\\'))))
        trimmed.chop(1);
    // Both separators are cut in turn, so a mixed path works: "D:/voice\ins.mp3" becomes
    // "voice\ins.mp3", then "ins.mp3". A bare name comes back whole.
    return trimmed.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
}

}  // namespace

// The mark's spin box is placed here but not made here, so m_markSpins[VoiceInsMark] must be
// filled before this runs. The box is returned without a parent; the caller has to put it into the
// window's layout.
QWidget* TrackToolDialog::buildVoiceover()
{
    m_voiceButton = new QPushButton(QStringLiteral("…"));
    m_voiceButton->setObjectName(QStringLiteral("voiceoverButton"));
    m_voiceButton->setMaximumWidth(34);
    m_voiceButton->setToolTip(QStringLiteral("Edit voiceover parameters. Right-click to pre-listen the voice insert."));
    // Only with this policy does a right-click emit customContextMenuRequested, which starts the
    // pre-listening below.
    m_voiceButton->setContextMenuPolicy(Qt::CustomContextMenu);
    m_voiceSummary = new ElidedLabel;
    m_voiceSummary->setObjectName(QStringLiteral("voiceoverSummary"));
    m_voiceSummary->setStyleSheet(QStringLiteral("color:#666;"));

    m_voiceoverBox = new QGroupBox(QStringLiteral("Voiceover"));
    auto* row = new QHBoxLayout(m_voiceoverBox);
    row->addWidget(new QLabel(marks()[VoiceInsMark].label));
    row->addWidget(m_markSpins[VoiceInsMark]);
    row->addWidget(m_voiceButton);
    row->addWidget(m_voiceSummary, 1);

    connect(m_voiceButton, &QPushButton::clicked, this, &TrackToolDialog::editVoiceoverParams);
    connect(m_voiceButton, &QWidget::customContextMenuRequested, this, &TrackToolDialog::preListenVoiceInsert);
    return m_voiceoverBox;
}

// Builds the line afresh from m_params.voiceover, so it has to run again after each change there.
// A folder source "/vo/night/" with probability 40, starting at the mark and without an end date,
// shows as "night  40%  (start at mark)".
void TrackToolDialog::updateVoiceInsertSummary()
{
    const VoiceoverParams& voiceover = m_params.voiceover;
    if (voiceover.source.isEmpty()) {
        m_voiceSummary->setText(QStringLiteral("No voice insert set."));
        return;
    }
    // The summary is one line, whatever line breaks the file's name holds.
    QString text = OneLine::shown(lastPathComponent(voiceover.source));
    if (voiceover.probability < 100)
        text += QStringLiteral("  %1%").arg(voiceover.probability);
    text += voiceover.position != VoiceoverParams::StartAtMark ? QStringLiteral("  (end at mark)")
                                                               : QStringLiteral("  (start at mark)");
    if (voiceover.notAfter.isValid())
        text += QStringLiteral("  until ") + voiceover.notAfter.toString(QStringLiteral("d MMM yyyy"));
    m_voiceSummary->setText(text);
}

void TrackToolDialog::editVoiceoverParams()
{
    VoiceoverParamsDialog editor(m_params.voiceover, this);
    if (editor.exec() != QDialog::Accepted)
        return;
    // The assignment replaces the whole structure, so ins is kept aside and put back: the editor's
    // result never changes it.
    const qint64 ins = m_params.voiceover.ins;
    m_params.voiceover = editor.params();
    m_params.voiceover.ins = ins;
    updateVoiceInsertSummary();
}

// Works as a toggle: a right-click while a file plays stops it, otherwise the picked file starts.
void TrackToolDialog::preListenVoiceInsert()
{
    const QString file = VoiceoverParams::pickFile(m_params.voiceover, 0);
    if (file.isEmpty()) {
        m_voiceSummary->setText(QStringLiteral("Nothing to pre-listen."));
        return;
    }
    // Made on first use and then kept for later pre-listens; as a child of the window it is
    // deleted with it.
    if (!m_preListen) {
        // The system's default output, like the voice-track preview: a
        // pre-listen is for the operator's ears, not for the air.
        m_preListen = new AudioPlayer(this);
        m_preListen->setObjectName(QStringLiteral("preListenPlayer"));
    }
    if (m_preListen->playbackState() == QMediaPlayer::PlayingState) {
        m_preListen->stop();
        return;
    }
    // The path is made absolute first, since a relative one would give a URL that does not locate
    // the file.
    m_preListen->setSource(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
    m_preListen->play();
    // Replaces the summary until updateVoiceInsertSummary runs again.
    m_voiceSummary->setText(QStringLiteral("Pre-listening ") + OneLine::shown(QFileInfo(file).fileName()));
}
