/*
 * Builds the general settings form and moves its values between widgets and settings in separate
 * steps. The constructor creates all widgets and fills in only the voice-track folder; load()
 * reads the remaining values from QSettings. saveBasics() and saveLocations() each write their own
 * part and together cover the whole page. Both write whatever the widgets hold, so load() has to
 * come first or defaults would replace stored values. Browsing for a folder changes only the text
 * field, which saveLocations() later stores.
 */
#include "GeneralPage.h"

#include "PageWidgets.h"
#include "VoiceTrackFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

namespace {

// The width at which a line edit shows the text whole: the text, the
// frame's and the text margins' room, and a little air.
int fieldWidthFor(const QLineEdit* field, const QString& text)
{
    // The style computes the size from this option, so it must carry the field's own state and
    // font metrics, which initFrom() copies from the widget.
    QStyleOptionFrame option;
    option.initFrom(field);
    // A field without a frame gets a line width of 0, so no room is reserved for a border that is
    // not drawn.
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    const QMargins margins = field->textMargins();
    // This is the width of the contents alone: a text 400 pixels wide with no text margins gives
    // 408. The style then adds its own frame and padding in sizeFromContents(), so the result
    // follows the platform's look.
    const int textWidth = field->fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() + 8;
    return field->style()
        ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(textWidth, field->fontMetrics().height()), field)
        .width();
}

}  // namespace

GeneralPage::GeneralPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageWidgets::title(QStringLiteral("General"), this));
    layout->addWidget(buildVolumeGroup());

    // The boxes start unchecked here; their real defaults, such as "on" for playing the next
    // track, are applied in load().
    m_resumeOnStart = PageWidgets::named<QCheckBox>(QStringLiteral("resumeOnStart"),
                                                    QStringLiteral("Resume playback on startup"), this);
    m_autoPlayNext = PageWidgets::named<QCheckBox>(QStringLiteral("autoPlayNext"),
                                                   QStringLiteral("Automatically play the next track"), this);
    m_clock24h = PageWidgets::named<QCheckBox>(QStringLiteral("clock24h"), QStringLiteral("Use 24-hour clock"), this);
    m_checkUpdates = PageWidgets::named<QCheckBox>(QStringLiteral("checkOnStartup"),
                                                   QStringLiteral("Check for updates on startup"), this);
    for (QCheckBox* box : {m_resumeOnStart, m_autoPlayNext, m_clock24h, m_checkUpdates})
        layout->addWidget(box);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(QStringLiteral("Voice Track folder:"), this));
    m_voiceTrackFolder = PageWidgets::field(QStringLiteral("voiceTrackFolder"), QString(), this);
    // Comes from VoiceTrackFolder rather than from a settings key read here. load() leaves this
    // field alone, so calling it again does not discard a folder the user has just chosen.
    m_voiceTrackFolder->setText(VoiceTrackFolder::folder());
    folderRow->addWidget(m_voiceTrackFolder, 1);
    auto* browse = new QPushButton(QStringLiteral("Browse…"), this);
    browse->setObjectName(QStringLiteral("voiceTrackFolderBrowse"));
    connect(browse, &QPushButton::clicked, this, &GeneralPage::browseVoiceTrackFolder);
    folderRow->addWidget(browse);
    layout->addLayout(folderRow);

    auto* endpointRow = new QHBoxLayout;
    endpointRow->addWidget(new QLabel(QStringLiteral("Update endpoint:"), this));
    // The product has no update server of its own, so the built-in endpoint
    // names no host: checks need an address here.
    m_updateEndpoint = PageWidgets::field(
        QStringLiteral("updateEndpoint"),
        QStringLiteral("https address; blank = built-in endpoint (no host: update checks are off)"), this);
    // The placeholder is the field's only explanation: it is shown whole.
    m_updateEndpoint->setMinimumWidth(fieldWidthFor(m_updateEndpoint, m_updateEndpoint->placeholderText()));
    // The placeholder disappears once an address is typed, while the tooltip keeps the explanation
    // within reach.
    m_updateEndpoint->setToolTip(m_updateEndpoint->placeholderText());
    endpointRow->addWidget(m_updateEndpoint, 1);
    layout->addLayout(endpointRow);

    layout->addWidget(buildWeatherGroup());
    layout->addStretch();
}

QWidget* GeneralPage::buildVolumeGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Default volume"), this);
    auto* row = new QHBoxLayout(group);
    m_volume = new QSlider(Qt::Horizontal, group);
    m_volume->setObjectName(QStringLiteral("defaultVolume"));
    m_volume->setRange(0, 100);
    // This value and the label's initial "80%" must agree. The signal is connected only
    // afterwards, and a later setValue(80) in load() changes nothing and so emits nothing, leaving
    // the label as written here.
    m_volume->setValue(80);
    m_volumeLabel = new QLabel(QStringLiteral("80%"), group);
    m_volumeLabel->setObjectName(QStringLiteral("defaultVolumeLabel"));
    // Keeps the label in step with both dragging and load(). A stored volume of 120 is clamped by
    // the slider to 100 before the signal is sent, so the label reads "100%".
    connect(m_volume, &QSlider::valueChanged, this,
            [this](int value) { m_volumeLabel->setText(QString::number(value) + QLatin1Char('%')); });
    row->addWidget(m_volume, 1);
    row->addWidget(m_volumeLabel);
    return group;
}

QWidget* GeneralPage::buildWeatherGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Weather (shown on the display)"), this);
    auto* grid = new QGridLayout(group);

    m_city = PageWidgets::field(QStringLiteral("weatherCity"),
                                QStringLiteral("e.g. Sydney (used if lat/long are blank)"), group);
    m_latitude = PageWidgets::field(QStringLiteral("weatherLat"), QStringLiteral("e.g. -33.868"), group);
    m_longitude = PageWidgets::field(QStringLiteral("weatherLon"), QStringLiteral("e.g. 151.209"), group);
    m_label = PageWidgets::field(QStringLiteral("weatherLabel"), QStringLiteral("e.g. Sydney, NSW, Australia"), group);

    // Each unit has a visible label and a separate code as its data, for example "km/h" and "kmh".
    // load() selects by the code and saveLocations() stores it, so changing a code would orphan
    // values already saved, while changing a label would not.
    m_windUnit = new QComboBox(group);
    m_windUnit->setObjectName(QStringLiteral("windUnit"));
    m_windUnit->addItem(QStringLiteral("km/h"), QStringLiteral("kmh"));
    m_windUnit->addItem(QStringLiteral("m/s"), QStringLiteral("ms"));
    m_windUnit->addItem(QStringLiteral("mph"), QStringLiteral("mph"));
    m_windUnit->addItem(QStringLiteral("knots"), QStringLiteral("kn"));
    m_precipUnit = new QComboBox(group);
    m_precipUnit->setObjectName(QStringLiteral("precipUnit"));
    m_precipUnit->addItem(QStringLiteral("mm"), QStringLiteral("mm"));
    m_precipUnit->addItem(QStringLiteral("inches"), QStringLiteral("inch"));

    grid->addWidget(new QLabel(QStringLiteral("City:"), group), 0, 0);
    // The grid has four columns, two label and field pairs. City spans the last three so that it
    // lines up with the latitude and longitude row below.
    grid->addWidget(m_city, 0, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Latitude:"), group), 1, 0);
    grid->addWidget(m_latitude, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Longitude:"), group), 1, 2);
    grid->addWidget(m_longitude, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Display label:"), group), 2, 0);
    grid->addWidget(m_label, 2, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Wind units:"), group), 3, 0);
    grid->addWidget(m_windUnit, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Rain units:"), group), 3, 2);
    grid->addWidget(m_precipUnit, 3, 3);
    grid->addWidget(PageWidgets::note(
                        QStringLiteral("For pinpoint accuracy, enter latitude/longitude (they override the city).\n"
                                       "Wind and rain since midnight are shown on the display; the forecast comes "
                                       "from the free Open-Meteo service and needs internet access."),
                        group),
                    4, 0, 1, 4);
    return group;
}

void GeneralPage::load()
{
    const QSettings settings;
    // A missing key falls back to the second argument. This 80 matches the slider's starting value
    // in buildVolumeGroup(); change them together.
    m_volume->setValue(settings.value(QStringLiteral("audio/defaultVolume"), 80).toInt());
    m_resumeOnStart->setChecked(settings.value(QStringLiteral("playback/resumeOnStart"), false).toBool());
    m_autoPlayNext->setChecked(settings.value(QStringLiteral("playback/autoPlayNext"), true).toBool());
    m_clock24h->setChecked(settings.value(QStringLiteral("view/clock24h"), false).toBool());
    m_checkUpdates->setChecked(settings.value(QStringLiteral("updates/checkOnStartup"), false).toBool());
    // A missing key yields an empty string, which leaves the field blank and lets its placeholder
    // show. This matches saveLocations(), which removes the key for a blank field.
    m_updateEndpoint->setText(settings.value(QStringLiteral("updates/url")).toString());
    m_city->setText(settings.value(QStringLiteral("weather/city")).toString());
    m_latitude->setText(settings.value(QStringLiteral("weather/lat")).toString());
    m_longitude->setText(settings.value(QStringLiteral("weather/lon")).toString());
    m_label->setText(settings.value(QStringLiteral("weather/label")).toString());
    // The fallback codes must be among the data values added in buildWeatherGroup(), since the
    // selection is looked up by data and not by label.
    PageWidgets::selectByData(m_windUnit, settings.value(QStringLiteral("weather/windUnit"), QStringLiteral("kmh")));
    PageWidgets::selectByData(m_precipUnit, settings.value(QStringLiteral("weather/precipUnit"), QStringLiteral("mm")));
}

// Writes all five values each time, changed or not, so a default that was merely displayed becomes
// an explicit setting after the first save.
void GeneralPage::saveBasics() const
{
    QSettings settings;
    settings.setValue(QStringLiteral("audio/defaultVolume"), m_volume->value());
    settings.setValue(QStringLiteral("playback/resumeOnStart"), m_resumeOnStart->isChecked());
    settings.setValue(QStringLiteral("playback/autoPlayNext"), m_autoPlayNext->isChecked());
    settings.setValue(QStringLiteral("view/clock24h"), m_clock24h->isChecked());
    settings.setValue(QStringLiteral("updates/checkOnStartup"), m_checkUpdates->isChecked());
}

void GeneralPage::saveLocations(QStringList& problems) const
{
    const QString voiceTrackFolder = m_voiceTrackFolder->text().trimmed();
    // A refused folder skips only its own store: the previous folder stays in force, the reason
    // goes into the problems list, and the endpoint and weather values below are still saved.
    if (PageWidgets::acceptsPath(QStringLiteral("General"), QStringLiteral("Voice Track folder"), voiceTrackFolder,
                                 problems))
        VoiceTrackFolder::setFolder(voiceTrackFolder);

    QSettings settings;
    const QString endpoint = m_updateEndpoint->text().trimmed();
    // The key is removed rather than set to an empty string, because QSettings returns a reader's
    // fallback only when the key is absent. An entry of spaces alone counts as blank, as it was
    // trimmed first.
    if (endpoint.isEmpty())
        settings.remove(QStringLiteral("updates/url"));
    else
        settings.setValue(QStringLiteral("updates/url"), endpoint);

    // Coordinates are kept as text, so " -33.868 " is stored as "-33.868" without rounding, and a
    // blank one stays distinguishable from a real 0. Blank fields are stored as empty strings,
    // which clears an earlier entry.
    settings.setValue(QStringLiteral("weather/city"), m_city->text().trimmed());
    settings.setValue(QStringLiteral("weather/lat"), m_latitude->text().trimmed());
    settings.setValue(QStringLiteral("weather/lon"), m_longitude->text().trimmed());
    settings.setValue(QStringLiteral("weather/label"), m_label->text().trimmed());
    settings.setValue(QStringLiteral("weather/windUnit"), m_windUnit->currentData().toString());
    settings.setValue(QStringLiteral("weather/precipUnit"), m_precipUnit->currentData().toString());
}

void GeneralPage::browseVoiceTrackFolder()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Voice Track folder"),
                                                             m_voiceTrackFolder->text(),
                                                             QFileDialog::ShowDirsOnly);
    // Cancelling the dialog returns an empty string; without this test it would wipe the folder
    // already in the field.
    if (!chosen.isEmpty())
        m_voiceTrackFolder->setText(chosen);
}
