/*
 * Builds a form whose widgets hold the DTMF settings until they are saved. The constructor creates
 * the widgets, connects the source list and then calls fill(), so the page shows the stored values
 * as soon as it exists, and nothing is written before save(). The URL field follows the source
 * list through onSourceChanged(), which runs when the selection changes and once more at the end
 * of fill().
 */
#include "DtmfPage.h"

#include "PageWidgets.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Used both as the data of the list entry and in the test in onSourceChanged(). If the two
// differed, picking the stream entry would no longer enable the URL field.
const QString streamSource = QStringLiteral("url");

// The range also bounds what comes out of the settings, because QSpinBox clamps in setValue().
// With the range 1 to 50, a stored level of 80 shows as 50, and the next save() writes 50 back.
QSpinBox* numberBox(const QString& name, int minimum, int maximum, const QString& suffix, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    spin->setSuffix(suffix);
    return spin;
}

}  // namespace

DtmfPage::DtmfPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageWidgets::title(QStringLiteral("DTMF"), this));
    layout->addWidget(PageWidgets::note(QStringLiteral("Scheduled events can be started by a DTMF tone - useful when "
                                                       "rebroadcasting another station and inserting local ad breaks."),
                                        this));

    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("dtmfSource"));
    m_source->addItem(QStringLiteral("Off"), QStringLiteral("off"));
    m_source->addItem(QStringLiteral("Microphone input"), QStringLiteral("mic"));
    m_source->addItem(QStringLiteral("Line-in input"), QStringLiteral("line"));
    m_source->addItem(QStringLiteral("Network stream URL"), streamSource);
    m_url = new QLineEdit(this);
    m_url->setObjectName(QStringLiteral("dtmfUrl"));
    m_url->setPlaceholderText(QStringLiteral("http://..."));
    m_minLevel = numberBox(QStringLiteral("dtmfMinLevel"), 1, 50, QStringLiteral(" %"), this);
    m_beforeMin = numberBox(QStringLiteral("dtmfBeforeMin"), 0, 60, QStringLiteral(" min before"), this);
    m_afterMin = numberBox(QStringLiteral("dtmfAfterMin"), 0, 60, QStringLiteral(" min after"), this);
    m_delaySec = numberBox(QStringLiteral("dtmfDelaySec"), 0, 300, QStringLiteral(" sec"), this);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Check DTMF on:"), this), 0, 0);
    grid->addWidget(m_source, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Stream URL:"), this), 1, 0);
    grid->addWidget(m_url, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Minimum DTMF signal level:"), this), 2, 0);
    grid->addWidget(m_minLevel, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Check from:"), this), 3, 0);
    auto* window = new QHBoxLayout;
    window->addWidget(m_beforeMin);
    window->addWidget(m_afterMin);
    grid->addLayout(window, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Delay event startup:"), this), 4, 0);
    grid->addWidget(m_delaySec, 4, 1);
    layout->addLayout(grid);

    layout->addWidget(PageWidgets::note(
        QStringLiteral("<i>An event with a DTMF sequence starts when that sequence is heard inside the window above. "
                       "If nothing is heard, it starts at the end of the window unless the event is marked DTMF "
                       "Only.</i>"),
        this));
    // The slot reads m_source and writes m_url, so both must exist before the connection is made
    // and before fill() changes the selection.
    connect(m_source, &QComboBox::currentIndexChanged, this, &DtmfPage::onSourceChanged);
    fill();
    layout->addStretch();
}

void DtmfPage::fill()
{
    const QSettings settings;
    PageWidgets::selectByData(m_source, settings.value(QStringLiteral("dtmf/source"), QStringLiteral("off")));
    m_url->setText(settings.value(QStringLiteral("dtmf/url")).toString());
    m_minLevel->setValue(settings.value(QStringLiteral("dtmf/minLevel"), 2).toInt());
    m_beforeMin->setValue(settings.value(QStringLiteral("dtmf/beforeMin"), 5).toInt());
    m_afterMin->setValue(settings.value(QStringLiteral("dtmf/afterMin"), 5).toInt());
    m_delaySec->setValue(settings.value(QStringLiteral("dtmf/delaySec"), 0).toInt());
    // The signal fires only when the index really changes. With "off" stored, the list already
    // stands on its first entry and stays silent, so without this call the URL field would remain
    // enabled.
    onSourceChanged();
}

void DtmfPage::onSourceChanged()
{
    m_url->setEnabled(m_source->currentData().toString() == streamSource);
}

void DtmfPage::save() const
{
    QSettings settings;
    // The entry's data is stored, not its visible text, so a label can be reworded without
    // invalidating saved settings.
    settings.setValue(QStringLiteral("dtmf/source"), m_source->currentData().toString());
    // Stored even while the field is disabled, so an address survives a switch to another source
    // and back.
    settings.setValue(QStringLiteral("dtmf/url"), m_url->text().trimmed());
    settings.setValue(QStringLiteral("dtmf/minLevel"), m_minLevel->value());
    settings.setValue(QStringLiteral("dtmf/beforeMin"), m_beforeMin->value());
    settings.setValue(QStringLiteral("dtmf/afterMin"), m_afterMin->value());
    settings.setValue(QStringLiteral("dtmf/delaySec"), m_delaySec->value());
}
