/*
 * Builds the editor's fields from a voiceover and turns them back into one. The constructor keeps
 * the voiceover it was given and notes what the position, probability and level fields show once
 * filled, which can differ from the values put in. params() compares each of those fields with its
 * note and takes over a value only where they differ. The file and folder pickers merely fill the
 * source field, so a picked path goes the same way as a typed one.
 */
#include "VoiceoverParamsDialog.h"

#include "LevelPercent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

VoiceoverParamsDialog::VoiceoverParamsDialog(const VoiceoverParams& voiceover, QWidget* parent)
    : QDialog(parent), m_original(voiceover)
{
    setWindowTitle(QStringLiteral("Voiceover parameters"));
    setMinimumWidth(460);
    // The widgets below are created without a parent. Adding them to a layout installed on the
    // dialog makes the dialog their owner, so nothing here deletes them.
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);

    m_sourceEdit = new QLineEdit(voiceover.source);
    m_sourceEdit->setObjectName(QStringLiteral("source"));
    m_sourceEdit->setPlaceholderText(QStringLiteral("a file, or a folder to pick from at random"));
    m_fileButton = new QPushButton(QStringLiteral("File…"));
    m_folderButton = new QPushButton(QStringLiteral("Folder…"));
    grid->addWidget(new QLabel(QStringLiteral("Voice insert:")), 0, 0);
    grid->addWidget(m_sourceEdit, 0, 1);
    grid->addWidget(m_fileButton, 0, 2);
    grid->addWidget(m_folderButton, 0, 3);

    m_positionList = new QComboBox;
    m_positionList->setObjectName(QStringLiteral("position"));
    m_positionList->addItem(QStringLiteral("Start - the voiceover begins at the mark"), 0);
    m_positionList->addItem(QStringLiteral("End - the voiceover ends at the mark"), 1);
    // The items' indexes equal their stored values, so 0 and 1 serve directly as an index. Any
    // other position selects nothing: 5 gives index -1, m_shownPosition becomes -1 too, and
    // params() returns the 5 untouched.
    m_positionList->setCurrentIndex(voiceover.position == 0 || voiceover.position == 1 ? voiceover.position : -1);
    m_shownPosition = m_positionList->currentIndex();
    grid->addWidget(new QLabel(QStringLiteral("Position:")), 1, 0);
    grid->addWidget(m_positionList, 1, 1, 1, 3);

    m_probabilitySpin = new QSpinBox;
    m_probabilitySpin->setObjectName(QStringLiteral("probability"));
    // The range must come before the value, because setValue clamps. A spin box starts out as 0 to
    // 99, so a probability of 100 set first would become 99.
    m_probabilitySpin->setRange(0, 100);
    m_probabilitySpin->setSuffix(QStringLiteral(" %"));
    m_probabilitySpin->setValue(voiceover.probability);
    m_shownProbability = m_probabilitySpin->value();
    grid->addWidget(new QLabel(QStringLiteral("Probability:")), 2, 0);
    grid->addWidget(m_probabilitySpin, 2, 1);

    m_levelSpin = new QSpinBox;
    m_levelSpin->setObjectName(QStringLiteral("level"));
    m_levelSpin->setRange(10, 200);
    m_levelSpin->setSuffix(QStringLiteral(" %"));
    m_levelSpin->setValue(levelPercent(voiceover.level));
    // Read back from the field after clamping, not taken from the voiceover. If levelPercent gives
    // 250, the field shows 200 and 200 is noted, so an untouched field keeps the original level.
    m_shownLevel = m_levelSpin->value();
    grid->addWidget(new QLabel(QStringLiteral("Playback level:")), 3, 0);
    grid->addWidget(m_levelSpin, 3, 1);

    m_notAfterCheck = new QCheckBox(QStringLiteral("Do not play after"));
    m_notAfterCheck->setChecked(voiceover.notAfter.isValid());
    m_notAfterDate = new QDateEdit(voiceover.notAfter.isValid() ? voiceover.notAfter
                                                                : QDate::currentDate().addMonths(1));
    m_notAfterDate->setObjectName(QStringLiteral("notAfter"));
    m_notAfterDate->setCalendarPopup(true);
    // Set by hand because the box was ticked before the connection below exists; later changes
    // arrive through toggled.
    m_notAfterDate->setEnabled(m_notAfterCheck->isChecked());
    grid->addWidget(m_notAfterCheck, 4, 0);
    grid->addWidget(m_notAfterDate, 4, 1);
    connect(m_notAfterCheck, &QCheckBox::toggled, m_notAfterDate, &QWidget::setEnabled);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_fileButton, &QPushButton::clicked, this, &VoiceoverParamsDialog::browseVoiceInsertFile);
    connect(m_folderButton, &QPushButton::clicked, this, &VoiceoverParamsDialog::browseVoiceInsertFolder);
}

VoiceoverParams VoiceoverParamsDialog::params() const
{
    VoiceoverParams result = m_original;
    // Compared untrimmed, so blanks around an untouched source survive; only an edited source is
    // trimmed.
    if (m_sourceEdit->text() != m_original.source)
        result.source = m_sourceEdit->text().trimmed();
    if (m_positionList->currentIndex() != m_shownPosition)
        result.position = m_positionList->currentData().toInt();
    if (m_probabilitySpin->value() != m_shownProbability)
        result.probability = m_probabilitySpin->value();
    if (m_levelSpin->value() != m_shownLevel)
        result.level = m_levelSpin->value() / 100.0;
    // An invalid date means no last day, so clearing the box drops whatever date the disabled
    // field still shows.
    result.notAfter = m_notAfterCheck->isChecked() ? m_notAfterDate->date() : QDate();
    return result;
}

void VoiceoverParamsDialog::browseVoiceInsertFile()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Voice insert"), QString(),
                                                      QStringLiteral("Audio (*.mp3 *.wav *.flac *.ogg *.m4a)"));
    // A cancelled picker returns an empty string, which must not wipe the present source.
    if (!file.isEmpty())
        m_sourceEdit->setText(file);
}

void VoiceoverParamsDialog::browseVoiceInsertFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Voice insert folder"), QString(),
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        m_sourceEdit->setText(folder);
}
