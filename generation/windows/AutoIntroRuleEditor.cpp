/*
 * Shows one auto-intro rule as form fields and reads the fields back into a rule. The constructor
 * builds the widgets, fills them with fillFrom and only then connects the position handler; from
 * there on rule() may be called at any time. Lists travel as text, joined for display and split
 * again when read. OK and Cancel merely set the dialog's result, and the caller decides whether to
 * take rule().
 */
#include "AutoIntroRuleEditor.h"

#include "GeneratorSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Joins lists for display; the fields are split at the comma again, so a tag that itself contains
// a comma comes back as two.
const QString listSeparator = QStringLiteral(", ");

// The condition fields the form offers; "comment" is understood by the
// rules but not offered.
const QStringList conditionFields = {QStringLiteral("artist"), QStringLiteral("title"), QStringLiteral("album"),
                                     QStringLiteral("genre"),  QStringLiteral("year"),  QStringLiteral("duration")};

// The data of the chosen item, 0 when none is chosen.
int chosenNumber(const QComboBox* box)
{
    // Makes "nothing chosen" an explicit 0, which is how a stored position outside the choices
    // ends up as 0 in rule().
    return box->currentIndex() < 0 ? 0 : box->currentData().toInt();
}

// Split at commas, every part trimmed, parts that are blank dropped.
QStringList tagList(const QString& text)
{
    // "Rock, , Pop " gives "Rock" and "Pop". A blank text gives an empty list, which the form
    // presents as no requirement.
    QStringList tags;
    for (const QString& part : text.split(QLatin1Char(','))) {
        if (!part.trimmed().isEmpty())
            tags << part.trimmed();
    }
    return tags;
}

// One path per line, each trimmed, blank lines dropped.
QStringList sourceLines(const QString& text)
{
    // Order and duplicates are kept. Trimming means a path cannot begin or end with a space.
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}

}  // namespace

// Keeps its own copy of the rule in m_rule, so the caller's rule may change or go away while the
// form is open.
AutoIntroRuleEditor::AutoIntroRuleEditor(const AutoIntroRule& rule, QWidget* parent)
    : QDialog(parent)
    , m_rule(rule)
{
    setWindowTitle(QStringLiteral("Auto Intro rule"));
    setMinimumWidth(500);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    // The build functions create their widgets without a parent; adding the layout and the box to
    // the dialog's layout gives them one. Both have to run before fillFrom, which writes to those
    // widgets.
    layout->addLayout(buildGrid());
    layout->addWidget(buildSourcesBox());
    layout->addWidget(buttons);

    // Sets the enabled state of m_seconds itself, so the handler that keeps it up to date is
    // connected only afterwards.
    fillFrom(rule);
    connect(m_posValue, &QComboBox::currentIndexChanged, this, &AutoIntroRuleEditor::onPositionValueChosen);
}

// Labels stand in column 0. A field on its own spans columns 1 and 2, while paired fields such as
// the condition and its value take one column each.
QLayout* AutoIntroRuleEditor::buildGrid()
{
    auto* grid = new QGridLayout;

    m_name = new QLineEdit;
    grid->addWidget(new QLabel(QStringLiteral("Name:")), 0, 0);
    grid->addWidget(m_name, 0, 1, 1, 2);

    m_enabled = new QCheckBox(QStringLiteral("Rule enabled"));
    grid->addWidget(m_enabled, 1, 1, 1, 2);

    m_probability = new QSpinBox;
    // The range also limits what is stored: a rule with probability 150 shows 100, and rule()
    // returns 100 even if nobody touched the field.
    m_probability->setRange(0, 100);
    m_probability->setSuffix(QStringLiteral(" %"));
    m_probability->setToolTip(QStringLiteral("100% inserts a jingle every time; 33% roughly one track in three."));
    grid->addWidget(new QLabel(QStringLiteral("Probability:")), 2, 0);
    grid->addWidget(m_probability, 2, 1, 1, 2);

    m_cooldown = new QSpinBox;
    // Up to 86400 seconds, which is 24 hours. As with the probability, a stored value outside the
    // range is returned as its nearest limit.
    m_cooldown->setRange(0, 86400);
    m_cooldown->setSuffix(QStringLiteral(" sec"));
    m_cooldown->setToolTip(QStringLiteral("After the rule fires it is not used again until this passes."));
    grid->addWidget(new QLabel(QStringLiteral("Cooldown:")), 3, 0);
    grid->addWidget(m_cooldown, 3, 1, 1, 2);

    m_condField = new QComboBox;
    // The empty data is what rule() reads back, so this choice is stored as an empty condition
    // field and not as its label.
    m_condField->addItem(QStringLiteral("(any track)"), QString());
    // Text and data are the same word; fillFrom finds the item by the data, and rule() stores the
    // data.
    for (const QString& field : conditionFields)
        m_condField->addItem(field, field);
    m_condValue = new QLineEdit;
    m_condValue->setPlaceholderText(QStringLiteral("value, or a range such as 1990-1999"));
    grid->addWidget(new QLabel(QStringLiteral("Condition:")), 4, 0);
    grid->addWidget(m_condField, 4, 1);
    grid->addWidget(m_condValue, 4, 2);

    m_skipAfterTypes = new QLineEdit;
    m_skipAfterTypes->setPlaceholderText(QStringLiteral("e.g. Commercial, Jingle"));
    m_skipAfterTypes->setToolTip(QStringLiteral("Do not apply if the previous track was one of these types."));
    grid->addWidget(new QLabel(QStringLiteral("Skip after types:")), 5, 0);
    grid->addWidget(m_skipAfterTypes, 5, 1, 1, 2);

    m_skipFileTypes = new QLineEdit;
    m_skipFileTypes->setPlaceholderText(QStringLiteral("e.g. Jingle, Commercial"));
    m_skipFileTypes->setToolTip(
        QStringLiteral("Do not apply to a music track that is itself one of these file types."));
    grid->addWidget(new QLabel(QStringLiteral("Skip file types:")), 6, 0);
    grid->addWidget(m_skipFileTypes, 6, 1, 1, 2);

    m_mustTags = new QLineEdit;
    m_mustTags->setPlaceholderText(QStringLiteral("comma-separated tags; blank = no requirement"));
    m_tagsMatch = new QComboBox;
    // The order matters as well as the data: fillFrom picks "all" by index 1, while rule() reads
    // the true or false stored with the item.
    m_tagsMatch->addItem(QStringLiteral("any"), false);
    m_tagsMatch->addItem(QStringLiteral("all"), true);
    m_tagsMatch->setToolTip(QStringLiteral("Match tracks having ANY of the tags, or ALL of them."));
    grid->addWidget(new QLabel(QStringLiteral("Must contain tags:")), 7, 0);
    grid->addWidget(m_mustTags, 7, 1);
    grid->addWidget(m_tagsMatch, 7, 2);

    m_position = new QComboBox;
    // fillFrom uses the stored number as an item index, but rule() reads the item's data. The
    // items therefore have to stand in the order of their enum values; adding one out of order
    // would show one position and store another.
    m_position->addItem(QStringLiteral("Start at"), int(AutoIntroRule::StartAt));
    m_position->addItem(QStringLiteral("End at"), int(AutoIntroRule::EndAt));
    m_posValue = new QComboBox;
    // The same agreement between item order and enum values holds here, and the data also decides
    // whether the seconds field is enabled.
    m_posValue->addItem(QStringLiteral("seconds"), int(AutoIntroRule::FixedSeconds));
    m_posValue->addItem(QStringLiteral("Intro"), int(AutoIntroRule::IntroMark));
    m_posValue->addItem(QStringLiteral("Fade In"), int(AutoIntroRule::FadeInLength));
    grid->addWidget(new QLabel(QStringLiteral("Position:")), 8, 0);
    grid->addWidget(m_position, 8, 1);
    grid->addWidget(m_posValue, 8, 2);

    m_seconds = new QDoubleSpinBox;
    // Limits and rounds what passes through the form: with one decimal a stored 2.34 comes back as
    // 2.3, and 90 comes back as 60.
    m_seconds->setRange(0.0, 60.0);
    m_seconds->setDecimals(1);
    m_seconds->setSuffix(QStringLiteral(" sec"));
    m_seconds->setToolTip(QStringLiteral("Used when the value type above is 'seconds'."));
    grid->addWidget(new QLabel(QString()), 9, 0);
    grid->addWidget(m_seconds, 9, 2);
    return grid;
}

// The text box is the only store of the sources; the two buttons just append lines to it, so typed
// and chosen paths are treated alike.
QWidget* AutoIntroRuleEditor::buildSourcesBox()
{
    auto* box = new QGroupBox(QStringLiteral("Intro tracks (files, folders or playlists)"));
    m_sources = new QPlainTextEdit;
    m_sources->setPlaceholderText(QStringLiteral("One path per line. A folder or playlist picks one jingle at random."));
    m_sources->setMaximumHeight(90);

    m_addFile = new QPushButton(QStringLiteral("Add file..."));
    m_addFolder = new QPushButton(QStringLiteral("Add folder..."));
    // Enter in a field accepts the form rather than opening a chooser.
    m_addFile->setAutoDefault(false);
    m_addFolder->setAutoDefault(false);
    connect(m_addFile, &QPushButton::clicked, this, &AutoIntroRuleEditor::addFiles);
    connect(m_addFolder, &QPushButton::clicked, this, &AutoIntroRuleEditor::addFolder);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_addFile);
    buttonRow->addWidget(m_addFolder);
    buttonRow->addStretch(1);

    auto* layout = new QVBoxLayout(box);
    layout->addWidget(m_sources);
    layout->addLayout(buttonRow);
    return box;
}

// Writes a rule into the widgets, which must exist by now. Values a widget cannot hold are changed
// here already, and rule() later returns what is shown.
void AutoIntroRuleEditor::fillFrom(const AutoIntroRule& rule)
{
    m_name->setText(rule.name);
    m_enabled->setChecked(rule.enabled);
    m_probability->setValue(rule.probability);
    m_cooldown->setValue(rule.cooldownSecs);
    // Only the exact stored text selects a field (letter case counts).
    const int field = m_condField->findData(rule.condField, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // The whole "or" is the condition, so an empty or unknown field selects item 0, "(any track)".
    // A rule stored with "comment" ends there too: after OK its field is empty while its value
    // text remains.
    m_condField->setCurrentIndex(rule.condField.isEmpty() || field < 0 ? 0 : field);
    m_condValue->setText(rule.condValue);
    m_skipAfterTypes->setText(rule.skipAfterTypes.join(listSeparator));
    m_skipFileTypes->setText(rule.skipFileTypes.join(listSeparator));
    m_mustTags->setText(rule.mustTags.join(listSeparator));
    m_tagsMatch->setCurrentIndex(rule.tagsMatchAll ? 1 : 0);
    // A stored value outside the choices selects nothing.
    m_position->setCurrentIndex(rule.position >= 0 && rule.position < m_position->count() ? rule.position : -1);
    // Shows a blank box for an unknown number. If the user leaves it so, chosenNumber turns it
    // into 0.
    m_posValue->setCurrentIndex(rule.posValue >= 0 && rule.posValue < m_posValue->count() ? rule.posValue : -1);
    m_seconds->setValue(rule.positionSecs);
    // Repeats the test of onPositionValueChosen on the stored value, because that handler is not
    // connected yet while the form is being filled.
    m_seconds->setEnabled(rule.posValue == AutoIntroRule::FixedSeconds);
    // One path per line, the form that sourceLines takes apart again.
    m_sources->setPlainText(rule.sources.join(QLatin1Char('\n')));
}

void AutoIntroRuleEditor::onPositionValueChosen(int index)
{
    // The index is tested first because an item that does not exist has no data and would read as
    // 0, a number that may also be a real choice.
    m_seconds->setEnabled(index >= 0 && m_posValue->itemData(index).toInt() == AutoIntroRule::FixedSeconds);
}

// Reads the fields afresh on each call and changes nothing in the form. Starting from m_rule
// carries along the fields that have no widget. No field is checked for sense: a blank name or an
// empty source list is returned as it is.
AutoIntroRule AutoIntroRuleEditor::rule() const
{
    AutoIntroRule rule = m_rule;
    rule.name = m_name->text().trimmed();
    rule.enabled = m_enabled->isChecked();
    rule.probability = m_probability->value();
    rule.cooldownSecs = m_cooldown->value();
    // No choice gives an empty field, the same as "(any track)".
    rule.condField = m_condField->currentIndex() < 0 ? QString() : m_condField->currentData().toString();
    rule.condValue = m_condValue->text().trimmed();
    // A blank part between two commas stays an (empty) entry here.
    rule.skipAfterTypes = GeneratorSettings::commaList(m_skipAfterTypes->text());
    rule.skipFileTypes = GeneratorSettings::commaList(m_skipFileTypes->text());
    // Unlike the two type lists, blank parts are dropped here, so a trailing comma does not add an
    // empty tag to the requirement.
    rule.mustTags = tagList(m_mustTags->text());
    // An empty choice counts as "any".
    rule.tagsMatchAll = m_tagsMatch->currentIndex() >= 0 && m_tagsMatch->currentData().toBool();
    rule.position = chosenNumber(m_position);
    rule.posValue = chosenNumber(m_posValue);
    // Kept while disabled: the fallback when the target has no such mark.
    rule.positionSecs = m_seconds->value();
    // Paths are taken as typed; whether they exist is not tested here.
    rule.sources = sourceLines(m_sources->toPlainText());
    return rule;
}

void AutoIntroRuleEditor::addFiles()
{
    // A cancelled chooser returns an empty list, so the loop below then adds nothing.
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Intro tracks"), QString(),
        QStringLiteral("Audio/playlists (*.mp3 *.wav *.flac *.ogg *.m4a *.aac *.m3u *.m3u8)"));
    // appendPlainText starts a new paragraph each time, which gives every file its own line and
    // leaves the paths already there untouched.
    for (const QString& file : files)
        m_sources->appendPlainText(file);
}

void AutoIntroRuleEditor::addFolder()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Jingle folder"), QString(), QFileDialog::ShowDirsOnly);
    // A cancelled chooser returns an empty string, which would otherwise be appended as a blank
    // line.
    if (!folder.isEmpty())
        m_sources->appendPlainText(folder);
}
