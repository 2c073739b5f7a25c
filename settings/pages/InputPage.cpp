/*
 * Offers two independent choices of audio input, one for the microphone and one for line-in, and
 * stores each under its own "audio/..." key. The constructor fills the lists; load() must then
 * select the stored devices before save() writes the selections back.
 */
#include "InputPage.h"

#include "PageWidgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMediaDevices>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// The device list is read once, when the page is built, so an input plugged in later does not
// appear in an open page. The returned list belongs to its group box, and the caller only keeps a
// pointer to it.
QComboBox* deviceGroup(const QString& title, const QString& name, QWidget* page, QVBoxLayout* layout)
{
    auto* group = new QGroupBox(title, page);
    auto* row = new QHBoxLayout(group);
    auto* list = new QComboBox(group);
    list->setObjectName(name);
    PageWidgets::fillDeviceList(list, QMediaDevices::audioInputs());
    row->addWidget(list, 1);
    layout->addWidget(group);
    return list;
}

}  // namespace

InputPage::InputPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageWidgets::title(QStringLiteral("Input (external sources)"), this));
    layout->addWidget(PageWidgets::note(QStringLiteral("Microphone and line-in are independent sources; both can be "
                                                       "live at once (MIC / LINE buttons on the transport)."),
                                        this));
    m_micDevice = deviceGroup(QStringLiteral("Microphone device"), QStringLiteral("micDevice"), this, layout);
    m_lineInDevice = deviceGroup(QStringLiteral("Line-in device"), QStringLiteral("lineInDevice"), this, layout);
    layout->addStretch();
}

void InputPage::load()
{
    const QSettings settings;
    PageWidgets::selectByData(m_micDevice, settings.value(QStringLiteral("audio/micDevice"), QString()));
    PageWidgets::selectByData(m_lineInDevice, settings.value(QStringLiteral("audio/lineInDevice"), QString()));
}

void InputPage::save() const
{
    QSettings settings;
    // With no entry selected the data is invalid and converts to an empty string, the same value
    // load() uses when the key is missing.
    settings.setValue(QStringLiteral("audio/micDevice"), m_micDevice->currentData().toString());
    settings.setValue(QStringLiteral("audio/lineInDevice"), m_lineInDevice->currentData().toString());
}
