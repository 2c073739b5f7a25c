/*
 * Collects the format, bit rate and crossfade for a render and shows how the render is getting on.
 * A click on the render button leaves as a signal; the values are then read through the getters,
 * and progress and status text come back through two methods that write the same label. A single
 * flag, set by setRendering, decides whether the dialog may close.
 */
#include "RenderDialog.h"

#include "OneLine.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

RenderDialog::RenderDialog(bool mp3Available, int crossfadeMs, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Render playlist"));
    setMinimumWidth(420);
    buildWidgets(mp3Available, crossfadeMs);
    // The first format was selected before the combo box was connected, so the bit rate box gets
    // its initial enabled state from this call.
    onRenderFormatChanged();
}

void RenderDialog::buildWidgets(bool mp3Available, int crossfadeMs)
{
    auto* layout = new QVBoxLayout(this);
    auto* intro =
        new QLabel(QStringLiteral("Renders the playlist to a single audio file, applying crossfades and per-track levels."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    m_formatCombo = new QComboBox;
    // The item data, not the visible text, is what formatExtension returns. Without an encoder WAV
    // is the first item and so the one selected.
    if (mp3Available)
        m_formatCombo->addItem(QStringLiteral("MP3"), QStringLiteral("mp3"));
    m_formatCombo->addItem(QStringLiteral("WAV (16-bit PCM)"), QStringLiteral("wav"));
    // Connected only after the items are in: adding the first one changes the current text, and
    // the slot would then use m_bitrateCombo while it is still null.
    connect(m_formatCombo, &QComboBox::currentTextChanged, this, &RenderDialog::onRenderFormatChanged);
    grid->addWidget(new QLabel(QStringLiteral("Format:")), 0, 0);
    grid->addWidget(m_formatCombo, 0, 1);

    m_bitrateCombo = new QComboBox;
    m_bitrateCombo->addItems({QStringLiteral("128"), QStringLiteral("192"), QStringLiteral("256"), QStringLiteral("320")});
    m_bitrateCombo->setCurrentText(QStringLiteral("192"));
    grid->addWidget(new QLabel(QStringLiteral("Bitrate:")), 1, 0);
    grid->addWidget(m_bitrateCombo, 1, 1);

    m_crossfadeSpin = new QSpinBox;
    // Set before the value, which is clamped to the range in force: 25000 shows as 20000, and
    // under a spin box's default range anything above 99 would be cut to 99.
    m_crossfadeSpin->setRange(0, 20000);
    m_crossfadeSpin->setSingleStep(250);
    m_crossfadeSpin->setSuffix(QStringLiteral(" ms"));
    m_crossfadeSpin->setValue(crossfadeMs);
    grid->addWidget(new QLabel(QStringLiteral("Crossfade:")), 2, 0);
    grid->addWidget(m_crossfadeSpin, 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    m_progressBar = new QProgressBar;
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    layout->addWidget(m_progressBar);

    m_statusLabel = new QLabel;
    // It names the track being decoded: a tag that looks like markup is
    // shown as written.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setStyleSheet(QStringLiteral("color:#666;"));
    layout->addWidget(m_statusLabel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_renderButton = new QPushButton(QStringLiteral("Render..."));
    m_renderButton->setDefault(true);
    connect(m_renderButton, &QPushButton::clicked, this, &RenderDialog::renderRequested);
    m_closeButton = new QPushButton(QStringLiteral("Close"));
    connect(m_closeButton, &QPushButton::clicked, this, &RenderDialog::reject);
    buttons->addWidget(m_renderButton);
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);
}

QString RenderDialog::formatExtension() const
{
    return m_formatCombo->currentData().toString();
}

int RenderDialog::bitrateKbps() const
{
    bool ok = false;
    // A disabled box keeps its text, so with WAV chosen this still gives 192, for example; the
    // format tells whether the number matters.
    const int value = m_bitrateCombo->currentText().toInt(&ok, 10);
    return ok ? value : 0;
}

int RenderDialog::crossfadeMs() const
{
    return m_crossfadeSpin->value();
}

void RenderDialog::setRendering(bool rendering)
{
    // Disabling the close button is not enough, as Escape and the window's own close control also
    // end in reject, which checks this flag.
    m_rendering = rendering;
    m_renderButton->setEnabled(!rendering);
    m_closeButton->setEnabled(!rendering);
}

void RenderDialog::setStatus(const QString& text)
{
    m_statusLabel->setText(text);
}

void RenderDialog::onRenderFormatChanged()
{
    m_bitrateCombo->setEnabled(formatExtension() == QLatin1String("mp3"));
}

void RenderDialog::onRenderProgress(int percent, const QString& what)
{
    m_progressBar->setValue(percent);
    // One line: it names the track being decoded, whose tags may hold line
    // breaks that would make the dialog grow.
    m_statusLabel->setText(OneLine::shown(what));
}

void RenderDialog::reject()
{
    // The render runs inside this dialog's event loop; the dialog closes
    // once it has ended.
    if (m_rendering)
        return;
    QDialog::reject();
}
