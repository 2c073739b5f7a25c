/*
 * Offers the choice of the on-air output device and keeps it in QSettings under
 * "audio/outputDevice". The constructor fills the list with the outputs present at that moment,
 * load() selects the stored one and save() writes the selected item's data back. The cart wall
 * group is display only.
 */
#include "PlaybackPage.h"

#include "PageWidgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

PlaybackPage::PlaybackPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageWidgets::title(QStringLiteral("Playback"), this));

    auto* outputGroup = new QGroupBox(QStringLiteral("Main (on-air) soundcard"), this);
    auto* outputRow = new QHBoxLayout(outputGroup);
    m_outputDevice = new QComboBox(outputGroup);
    m_outputDevice->setObjectName(QStringLiteral("outputDevice"));
    PageWidgets::fillDeviceList(m_outputDevice, QMediaDevices::audioOutputs());
    outputRow->addWidget(m_outputDevice, 1);
    layout->addWidget(outputGroup);

    auto* cartGroup = new QGroupBox(QStringLiteral("Cart wall output device"), this);
    auto* cartRow = new QHBoxLayout(cartGroup);
    cartRow->addWidget(new QLabel(QStringLiteral("Main soundcard"), cartGroup), 1);
    auto* change = new QPushButton(QStringLiteral("Change..."), cartGroup);
    // Disabled and connected to nothing; the row just shows where the carts play.
    change->setEnabled(false);
    cartRow->addWidget(change);
    layout->addWidget(cartGroup);

    layout->addStretch();
}

void PlaybackPage::load()
{
    // Without a stored value the empty default matches "System default". A stored device that is
    // not in the list matches no item, and the first one, again "System default", is selected.
    PageWidgets::selectByData(m_outputDevice, QSettings().value(QStringLiteral("audio/outputDevice"), QString()));
}

void PlaybackPage::save() const
{
    QSettings().setValue(QStringLiteral("audio/outputDevice"), m_outputDevice->currentData().toString());
}
