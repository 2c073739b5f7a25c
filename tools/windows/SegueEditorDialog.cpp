/*
 * Builds one box per pair of neighbouring tracks, each with a mix point and a fade-out field, and
 * turns those fields back into a list of overrides. The constructor appends the fields to
 * m_mixSpins and m_fadeSpins in junction order, so one index finds both fields of a junction. "OK"
 * runs collectOverrides() and then accepts; "Clear overrides" only changes the fields, and
 * "Cancel" rejects without collecting.
 */
#include "SegueEditorDialog.h"

#include "OneLine.h"
#include "PlainToolTip.h"

#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The most a track's text takes of a box's title: both fit a 1280 px screen.
constexpr int titleWidthPx = 280;

// A field value in seconds as stored milliseconds; 0 inherits.
int fieldToMs(const QDoubleSpinBox* field)
{
    // A field at 2.50 gives 2500. The 0 that shows as "inherit" gives -1, the value the
    // constructor in turn leaves at "inherit".
    return field->value() > 0.0 ? int(field->value() * 1000.0) : -1;
}

}  // namespace

QDoubleSpinBox* SegueEditorDialog::makeSecondsSpin()
{
    // Made without a parent; the layout it is added to hands it to the box, which then deletes it.
    auto* spin = new QDoubleSpinBox;
    spin->setRange(0.0, 60.0);
    spin->setDecimals(2);
    spin->setSingleStep(0.25);
    spin->setSuffix(QStringLiteral(" sec"));
    // Qt shows this text in place of the number at the minimum, here 0.0.
    spin->setSpecialValueText(QStringLiteral("inherit"));
    return spin;
}

SegueEditorDialog::SegueEditorDialog(const QList<Track>& tracks, const QList<SegueOverride>& current,
                                     QWidget* parent)
    : QDialog(parent), m_tracks(tracks)
{
    setWindowTitle(m_tracks.size() > 2 ? QStringLiteral("Segue Editor 3") : QStringLiteral("Segue Editor"));
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Set the crossfade between these tracks. These values take priority "
                                                "over the Track Tool, file-type and Music defaults, and are saved "
                                                "with the playlist.")));

    // Three tracks give junctions 0 and 1; with one track or none the condition fails at once and
    // no box is made.
    for (qsizetype junction = 0; junction + 1 < m_tracks.size(); ++junction) {
        auto* box = new QGroupBox;
        // A box's title is one line, whatever line breaks the tags hold.
        const QString from = OneLine::shown(m_tracks.at(junction).displayText());
        const QString to = OneLine::shown(m_tracks.at(junction + 1).displayText());
        // Long titles are elided so the dialog keeps to the screen; the
        // whole pair is the box's tooltip, shown as written.
        const QFontMetrics metrics(box->font());
        // Both titles go into one arg() call, so a "%2" inside the first title stays text and is
        // not replaced by the second.
        box->setTitle(QStringLiteral("%1  →  %2")
                          .arg(metrics.elidedText(from, Qt::ElideRight, titleWidthPx),
                               metrics.elidedText(to, Qt::ElideRight, titleWidthPx)));
        // The title differs from the full pair only if at least one side was elided.
        if (box->title() != QStringLiteral("%1  →  %2").arg(from, to))
            box->setToolTip(QStringLiteral("%1  →  %2").arg(from, to));
        PlainToolTip::keep(box);
        auto* grid = new QGridLayout(box);
        QDoubleSpinBox* mix = makeSecondsSpin();
        mix->setObjectName(QStringLiteral("mix%1").arg(junction));
        QDoubleSpinBox* fade = makeSecondsSpin();
        fade->setObjectName(QStringLiteral("fade%1").arg(junction));
        if (junction < current.size()) {
            if (current.at(junction).mixPointMs >= 0)
                mix->setValue(current.at(junction).mixPointMs / 1000.0);
            if (current.at(junction).fadeOutMs >= 0)
                fade->setValue(current.at(junction).fadeOutMs / 1000.0);
        }
        grid->addWidget(new QLabel(QStringLiteral("Mix point:")), 0, 0);
        grid->addWidget(mix, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("Fade out:")), 0, 2);
        grid->addWidget(fade, 0, 3);
        m_mixSpins << mix;
        m_fadeSpins << fade;
        layout->addWidget(box);
    }

    auto* buttons = new QHBoxLayout;
    auto* clear = new QPushButton(QStringLiteral("Clear overrides"));
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    buttons->addWidget(clear);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(clear, &QPushButton::clicked, this, &SegueEditorDialog::clearOverrides);
    connect(ok, &QPushButton::clicked, this, [this] {
        // Must run before accept(), so that overrides() is filled by the time the opener learns of
        // the acceptance.
        collectOverrides();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

SegueEditorDialog::~SegueEditorDialog() = default;

void SegueEditorDialog::collectOverrides()
{
    // Starts afresh, so the list holds one entry per junction however often it is collected.
    m_overrides.clear();
    for (qsizetype junction = 0; junction < m_mixSpins.size(); ++junction)
        m_overrides << SegueOverride{fieldToMs(m_mixSpins.at(junction)), fieldToMs(m_fadeSpins.at(junction))};
}

void SegueEditorDialog::clearOverrides()
{
    for (QDoubleSpinBox* spin : m_mixSpins)
        spin->setValue(0.0);
    for (QDoubleSpinBox* spin : m_fadeSpins)
        spin->setValue(0.0);
}
