/*
 * Shows the stored crossfade settings in a form and writes them back on OK, after which
 * settingsChanged() is emitted. The constructor builds the two groups, makes the connections and
 * loads last, since loading fills widgets that must exist by then. The music fields go through
 * CrossfadeSettings, apart from the fade in, which has its own key. The file types share one set
 * of fields: m_currentType names the type those fields belong to, and switching types saves the
 * old one before loading the new.
 */
#include "CrossfadesDialog.h"

#include "CrossfadeSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// The music key beside those of CrossfadeSettings.
const QString keyFadeIn = QStringLiteral("playback/fadeInMs");
constexpr int defaultFadeInMs = 1500;

// The mix point a field shows when the stored one is off.
constexpr double offMixPointSeconds = 2.5;

// Makes a spin box without a parent; the grid it is added to hands it to its group box. With one
// decimal, a stored 1234 ms shows as 1.2 and is saved back as 1200.
QDoubleSpinBox* makeField(double minimum, double maximum, const QString& suffix)
{
    auto* spin = new QDoubleSpinBox;
    spin->setRange(minimum, maximum);
    spin->setSingleStep(0.5);
    spin->setDecimals(1);
    spin->setSuffix(suffix);
    spin->setFixedWidth(100);
    return spin;
}

// Seconds in a field become milliseconds truncated toward zero.
int fieldMs(const QDoubleSpinBox* field)
{
    return int(field->value() * 1000.0);
}

}  // namespace

// The names are both the list entries and, through typeKey(), part of the storage keys, so
// changing one leaves the overrides stored under the old name unread.
const QStringList& CrossfadesDialog::fileTypes()
{
    static const QStringList types{QStringLiteral("Music"), QStringLiteral("Commercial"), QStringLiteral("Jingle"),
                                   QStringLiteral("Voice track")};
    return types;
}

QString CrossfadesDialog::typeKey(const QString& type, const QString& name)
{
    // "Voice track" and "mixPointMs" give "crossfade/voice_track/mixPointMs"; only the type is
    // lowercased.
    QString group = type.toLower();
    group.replace(QLatin1Char(' '), QLatin1Char('_'));
    return QStringLiteral("crossfade/") + group + QLatin1Char('/') + name;
}

CrossfadesDialog::CrossfadesDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Crossfades"));
    setMinimumWidth(380);
    auto* layout = new QVBoxLayout(this);

    m_enableCheck = new QCheckBox(QStringLiteral("Enable crossfading between tracks"));
    m_enableCheck->setObjectName(QStringLiteral("enable"));
    layout->addWidget(m_enableCheck);
    // Both build functions append to layout(), so it must exist by now, and their order here is
    // the order on screen.
    buildMusicGroup();
    buildTypeGroup();

    auto* priority = new QLabel(QStringLiteral("Priority: File Types override Music. Per-type settings apply to "
                                               "tracks categorised as that type."));
    priority->setStyleSheet(QStringLiteral("color:#666;"));
    priority->setWordWrap(true);
    layout->addWidget(priority);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    for (QCheckBox* box : {m_enableCheck, m_fadeInCheck, m_fadeOutCheck, m_mixPointCheck, m_triggerCheck})
        connect(box, &QCheckBox::toggled, this, &CrossfadesDialog::applyMusicEnabling);
    // The tick for the previous track's mix point is left out: it stays usable without the
    // override.
    connect(m_overrideCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_typeMixSpin->setEnabled(on);
        m_typeFadeOutSpin->setEnabled(on);
    });
    // Connected after the list was filled, since adding the first item already changes the current
    // text and would save an override before any type was set.
    connect(m_typeList, &QComboBox::currentTextChanged, this, &CrossfadesDialog::onTypeChanged);
    connect(ok, &QPushButton::clicked, this, [this] {
        saveSettings();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    loadSettings();
}

CrossfadesDialog::~CrossfadesDialog() = default;

void CrossfadesDialog::buildMusicGroup()
{
    m_fadeInCheck = new QCheckBox(QStringLiteral("Fade in"));
    m_fadeInCheck->setObjectName(QStringLiteral("fadeInCheck"));
    m_fadeInSpin = makeField(0, 15, QStringLiteral(" sec"));
    m_fadeInSpin->setObjectName(QStringLiteral("fadeIn"));
    m_mixPointCheck = new QCheckBox(QStringLiteral("Mix point"));
    m_mixPointCheck->setObjectName(QStringLiteral("mixPointCheck"));
    m_mixPointCheck->setToolTip(QStringLiteral("The moment before the end of a track when the next track starts "
                                               "playing, overlapping it."));
    m_mixPointSpin = makeField(0, 60, QStringLiteral(" sec"));
    m_mixPointSpin->setObjectName(QStringLiteral("mixPoint"));
    m_fadeOutCheck = new QCheckBox(QStringLiteral("Fade out"));
    m_fadeOutCheck->setObjectName(QStringLiteral("fadeOutCheck"));
    m_fadeOutCheck->setToolTip(QStringLiteral("The period at the end of a track when the volume gradually decreases "
                                              "from full level to silence."));
    m_fadeOutSpin = makeField(0, 15, QStringLiteral(" sec"));
    m_fadeOutSpin->setObjectName(QStringLiteral("fadeOut"));
    m_triggerCheck = new QCheckBox(QStringLiteral("Trigger mix at"));
    m_triggerCheck->setObjectName(QStringLiteral("triggerCheck"));
    m_triggerCheck->setToolTip(QStringLiteral("Start the mix once the outgoing track's level falls below this. The "
                                              "Mix point value then sets the minimum overlap."));
    // The only field with negative values; it is saved in decibels as it stands, not through
    // fieldMs().
    m_triggerSpin = makeField(-60, 0, QStringLiteral(" dB"));
    m_triggerSpin->setObjectName(QStringLiteral("triggerDb"));
    m_fadeOutOnMixCheck = new QCheckBox(QStringLiteral("Start fading out on mix"));
    m_fadeOutOnMixCheck->setObjectName(QStringLiteral("fadeOutOnMix"));
    m_fadeOutOnMixCheck->setToolTip(QStringLiteral("The fade out starts at the same time as the mix."));
    m_minCrossfadeSpin = makeField(0, 600, QStringLiteral(" sec"));
    m_minCrossfadeSpin->setObjectName(QStringLiteral("minCrossfade"));

    auto* box = new QGroupBox(QStringLiteral("Music"));
    auto* grid = new QGridLayout(box);
    grid->addWidget(m_fadeInCheck, 0, 0);
    grid->addWidget(m_fadeInSpin, 0, 1);
    grid->addWidget(m_mixPointCheck, 1, 0);
    grid->addWidget(m_mixPointSpin, 1, 1);
    grid->addWidget(m_fadeOutCheck, 2, 0);
    grid->addWidget(m_fadeOutSpin, 2, 1);
    grid->addWidget(m_triggerCheck, 3, 0);
    grid->addWidget(m_triggerSpin, 3, 1);
    grid->addWidget(m_fadeOutOnMixCheck, 4, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Do not crossfade tracks shorter than")), 5, 0);
    grid->addWidget(m_minCrossfadeSpin, 5, 1);
    layout()->addWidget(box);
}

void CrossfadesDialog::buildTypeGroup()
{
    m_typeList = new QComboBox;
    m_typeList->setObjectName(QStringLiteral("type"));
    // Filling the empty list selects its first type, which loadSettings() then takes as the
    // current one.
    m_typeList->addItems(fileTypes());
    m_overrideCheck = new QCheckBox(QStringLiteral("Override the defaults above for this type"));
    m_overrideCheck->setObjectName(QStringLiteral("override"));
    m_typeMixSpin = makeField(0, 60, QStringLiteral(" sec"));
    m_typeMixSpin->setObjectName(QStringLiteral("typeMixPoint"));
    m_typeFadeOutSpin = makeField(0, 15, QStringLiteral(" sec"));
    m_typeFadeOutSpin->setObjectName(QStringLiteral("typeFadeOut"));
    m_overridePrevCheck = new QCheckBox(QStringLiteral("Override previous track's mix point"));
    m_overridePrevCheck->setObjectName(QStringLiteral("overridePrev"));
    m_overridePrevCheck->setToolTip(QStringLiteral("Controls how many tracks overlap. Useful for commercials and "
                                                   "jingles, to avoid a long overlap with the preceding music."));

    auto* box = new QGroupBox(QStringLiteral("File Types (overrides)"));
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(QStringLiteral("File type:")), 0, 0);
    grid->addWidget(m_typeList, 0, 1);
    grid->addWidget(m_overrideCheck, 1, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Mix point:")), 2, 0);
    grid->addWidget(m_typeMixSpin, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Fade out:")), 3, 0);
    grid->addWidget(m_typeFadeOutSpin, 3, 1);
    grid->addWidget(m_overridePrevCheck, 4, 0, 1, 2);
    layout()->addWidget(box);
}

void CrossfadesDialog::loadSettings()
{
    const CrossfadeSettings music = CrossfadeSettings::load();
    m_enableCheck->setChecked(music.crossfadeEnabled);

    // A length of 0 means off, so the tick is worked out from the value: 1500 ticks the box and
    // shows 1.5, while 0 clears it and shows 0.0.
    const int fadeIn = QSettings().value(keyFadeIn, defaultFadeInMs).toInt();
    m_fadeInCheck->setChecked(fadeIn > 0);
    m_fadeInSpin->setValue(fadeIn / 1000.0);

    m_mixPointCheck->setChecked(music.mixPointMs > 0);
    // An off mix point shows 2.5 instead of 0, so that ticking the box starts from a real overlap.
    m_mixPointSpin->setValue(music.mixPointMs > 0 ? music.mixPointMs / 1000.0 : offMixPointSeconds);

    m_fadeOutCheck->setChecked(music.fadeOutMs > 0);
    m_fadeOutSpin->setValue(music.fadeOutMs / 1000.0);

    m_triggerCheck->setChecked(music.triggerMixEnabled);
    m_triggerSpin->setValue(music.triggerMixDb);
    m_fadeOutOnMixCheck->setChecked(music.fadeOutOnMix);
    m_minCrossfadeSpin->setValue(music.minCrossfadeMs / 1000.0);

    m_currentType = m_typeList->currentText();
    loadTypeOverride(m_currentType);
    // Called outright because toggled is emitted only on a change: if the boxes all stay unticked,
    // as they were built, nothing else would disable the fields.
    applyMusicEnabling();
}

void CrossfadesDialog::saveSettings()
{
    CrossfadeSettings music;
    music.crossfadeEnabled = m_enableCheck->isChecked();
    // An unticked box is stored as 0 and its field value is lost: 4.0 s with the box off loads
    // back as 0.0. A ticked box at 0.0 comes back unticked for the same reason.
    music.fadeOutMs = m_fadeOutCheck->isChecked() ? fieldMs(m_fadeOutSpin) : 0;
    music.mixPointMs = m_mixPointCheck->isChecked() ? fieldMs(m_mixPointSpin) : 0;
    // The trigger has a flag of its own, so its level survives being switched off.
    music.triggerMixEnabled = m_triggerCheck->isChecked();
    music.triggerMixDb = m_triggerSpin->value();
    music.fadeOutOnMix = m_fadeOutOnMixCheck->isChecked();
    music.minCrossfadeMs = fieldMs(m_minCrossfadeSpin);
    CrossfadeSettings::save(music);
    QSettings settings;
    settings.setValue(keyFadeIn, m_fadeInCheck->isChecked() ? fieldMs(m_fadeInSpin) : 0);
    // Only the type on display is pending; the others were saved when they were left.
    saveTypeOverride(m_currentType);
    // Changes are written out before listeners hear of them and may read the settings again.
    settings.sync();
    emit settingsChanged();
}

void CrossfadesDialog::loadTypeOverride(const QString& type)
{
    const QSettings settings;
    m_overrideCheck->setChecked(settings.value(typeKey(type, QStringLiteral("override")), false).toBool());
    // A type with nothing stored shows 1.0 s in both fields.
    m_typeMixSpin->setValue(settings.value(typeKey(type, QStringLiteral("mixPointMs")), 1000).toInt() / 1000.0);
    m_typeFadeOutSpin->setValue(settings.value(typeKey(type, QStringLiteral("fadeOutMs")), 1000).toInt() / 1000.0);
    m_overridePrevCheck->setChecked(settings.value(typeKey(type, QStringLiteral("overridePrev")), false).toBool());
    // Needed although the tick's own connection does the same, since that stays silent when the
    // new type has the same tick as the last.
    m_typeMixSpin->setEnabled(m_overrideCheck->isChecked());
    m_typeFadeOutSpin->setEnabled(m_overrideCheck->isChecked());
}

void CrossfadesDialog::saveTypeOverride(const QString& type)
{
    QSettings settings;
    // The lengths are stored even with the override off, unlike the music ones, so the flag alone
    // tells whether it is on and the values are still there when it is ticked again.
    settings.setValue(typeKey(type, QStringLiteral("override")), m_overrideCheck->isChecked());
    settings.setValue(typeKey(type, QStringLiteral("mixPointMs")), fieldMs(m_typeMixSpin));
    settings.setValue(typeKey(type, QStringLiteral("fadeOutMs")), fieldMs(m_typeFadeOutSpin));
    settings.setValue(typeKey(type, QStringLiteral("overridePrev")), m_overridePrevCheck->isChecked());
}

void CrossfadesDialog::onTypeChanged(const QString& type)
{
    // The fields still hold the old type's values here. Going from Music to Jingle stores them
    // under Music first; with the name changed before that, they would overwrite the Jingle
    // settings.
    saveTypeOverride(m_currentType);
    m_currentType = type;
    loadTypeOverride(type);
}

// The ticks stay clickable with crossfading off; a field needs both the main tick and its own. The
// fade-out-on-mix tick and the shortest-track field are not touched.
void CrossfadesDialog::applyMusicEnabling()
{
    const bool on = m_enableCheck->isChecked();
    m_fadeInSpin->setEnabled(on && m_fadeInCheck->isChecked());
    m_fadeOutSpin->setEnabled(on && m_fadeOutCheck->isChecked());
    m_mixPointSpin->setEnabled(on && m_mixPointCheck->isChecked());
    m_triggerSpin->setEnabled(on && m_triggerCheck->isChecked());
}
