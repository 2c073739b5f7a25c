/*
 * Shows the crossfade switch and two fade lengths in milliseconds and copies them to and from the
 * "playback/..." keys. The constructor only builds and connects the widgets. load() must therefore
 * run before save(), or the widgets' initial state, unchecked and 0 ms, would overwrite the stored
 * values.
 */
#include "FadingPage.h"

#include "PageWidgets.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Arrows move in steps of 100 ms, but a typed value such as 1550 is kept as it is. Values outside
// 0 to 15000 are clamped, so a stored 20000 loads as 15000.
QSpinBox* fadeLength(const QString& name, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(0, 15000);
    spin->setSingleStep(100);
    spin->setSuffix(QStringLiteral(" ms"));
    return spin;
}

}  // namespace

FadingPage::FadingPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageWidgets::title(QStringLiteral("Fading"), this));
    layout->addWidget(PageWidgets::note(QStringLiteral("Crossfade settings for music playback. The next track begins "
                                                       "before the current one ends."),
                                        this));

    m_enabled = new QCheckBox(QStringLiteral("Enable crossfading between tracks"), this);
    m_enabled->setObjectName(QStringLiteral("crossfadeEnabled"));
    layout->addWidget(m_enabled);

    auto* grid = new QGridLayout;
    m_fadeIn = fadeLength(QStringLiteral("fadeInMs"), this);
    m_fadeOut = fadeLength(QStringLiteral("fadeOutMs"), this);
    grid->addWidget(new QLabel(QStringLiteral("Fade in:"), this), 0, 0);
    grid->addWidget(m_fadeIn, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Fade out / mix overlap:"), this), 1, 0);
    grid->addWidget(m_fadeOut, 1, 1);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);

    auto* shortTracks = new QLabel(QStringLiteral("Tracks shorter than 45 seconds are not crossfaded."), this);
    shortTracks->setStyleSheet(QStringLiteral("color:#666;"));
    layout->addWidget(shortTracks);
    layout->addStretch();

    connect(m_enabled, &QCheckBox::toggled, this, &FadingPage::applyEnablingRule);
}

// Takes the state from the checkbox rather than from the signal's argument, so load() can call it
// directly as well.
void FadingPage::applyEnablingRule()
{
    m_fadeIn->setEnabled(m_enabled->isChecked());
    m_fadeOut->setEnabled(m_enabled->isChecked());
}

void FadingPage::load()
{
    const QSettings settings;
    m_enabled->setChecked(settings.value(QStringLiteral("playback/crossfadeEnabled"), false).toBool());
    m_fadeIn->setValue(settings.value(QStringLiteral("playback/fadeInMs"), 1500).toInt());
    m_fadeOut->setValue(settings.value(QStringLiteral("playback/fadeOutMs"), 2500).toInt());
    // Setting an unchecked box to false emits no toggled signal. Without this call, the first load
    // with crossfading off would leave both lengths enabled.
    applyEnablingRule();
}

void FadingPage::save() const
{
    QSettings settings;
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), m_enabled->isChecked());
    settings.setValue(QStringLiteral("playback/fadeInMs"), m_fadeIn->value());
    settings.setValue(QStringLiteral("playback/fadeOutMs"), m_fadeOut->value());
}
