/*
 * Builds the report window and carries the user's choices to the report table, the CSV writer and
 * the printer. The range and the chosen kind go to the table model, which refills itself, updates
 * the view and hands back the summary line. Export and print then read that same model, not the
 * range editors, so a range changed without pressing Generate has no effect on them. The widgets
 * must all exist before the first report is made, which happens at the end of construction.
 */
#include "ReportGeneratorDialog.h"

#include "CsvExport.h"
#include "ReportDocument.h"
#include "ReportTable.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const QString title = QStringLiteral("Report Generator");
const QString nothingToShow = QStringLiteral("Generate a report first.");
constexpr int daysShownAtOpening = 7;

// Both range editors come from here, so they share one display format, shown to the minute.
QDateTimeEdit* rangeEditor(const QString& name, const QDateTime& when, QWidget* parent)
{
    auto* editor = new QDateTimeEdit(when, parent);
    editor->setObjectName(name);
    editor->setCalendarPopup(true);
    editor->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    return editor;
}

QPushButton* button(const QString& text, const QString& name, QWidget* parent)
{
    auto* push = new QPushButton(text, parent);
    push->setObjectName(name);
    return push;
}

}  // namespace

// The model is created before the body runs because the view is attached to it there. As a child
// of the dialog it is deleted with it.
ReportGeneratorDialog::ReportGeneratorDialog(QWidget* parent)
    : QDialog(parent)
    , m_report(new ReportTable(this))
{
    setWindowTitle(title);
    setMinimumSize(720, 500);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildRangeRow());

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("reportTable"));
    m_table->setModel(m_report);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("reportSummary"));
    layout->addWidget(m_summary);
    layout->addWidget(buildButtonRow());

    // Must stay last: it reads the range row and writes to the summary label and the table, all
    // created above.
    generate();
}

QWidget* ReportGeneratorDialog::buildRangeRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const QDateTime now = QDateTime::currentDateTime();
    // The range is fixed when the dialog is built. Pressing Generate later does not move its end
    // on to the current time.
    m_from = rangeEditor(QStringLiteral("reportFrom"), now.addDays(-daysShownAtOpening), row);
    m_to = rangeEditor(QStringLiteral("reportTo"), now, row);
    m_kind = new QComboBox(row);
    m_kind->setObjectName(QStringLiteral("reportKind"));
    // The entries stand in the order of ReportTable::Kind, because generate() passes the current
    // index on as the kind.
    m_kind->addItems(ReportTable::kindNames());
    auto* generateButton = button(QStringLiteral("Generate"), QStringLiteral("reportGenerate"), row);
    connect(generateButton, &QPushButton::clicked, this, &ReportGeneratorDialog::generate);

    layout->addWidget(new QLabel(QStringLiteral("From:"), row));
    layout->addWidget(m_from);
    layout->addWidget(new QLabel(QStringLiteral("To:"), row));
    layout->addWidget(m_to);
    layout->addWidget(new QLabel(QStringLiteral("Report:"), row));
    layout->addWidget(m_kind);
    layout->addWidget(generateButton);
    layout->addStretch();
    return row;
}

QWidget* ReportGeneratorDialog::buildButtonRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* exportButton = button(QStringLiteral("Export CSV..."), QStringLiteral("reportExport"), row);
    auto* printButton = button(QStringLiteral("Print..."), QStringLiteral("reportPrint"), row);
    auto* closeButton = button(QStringLiteral("Close"), QStringLiteral("reportClose"), row);
    connect(exportButton, &QPushButton::clicked, this, &ReportGeneratorDialog::exportCsv);
    connect(printButton, &QPushButton::clicked, this, &ReportGeneratorDialog::printReport);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    layout->addStretch();
    layout->addWidget(exportButton);
    layout->addWidget(printButton);
    layout->addWidget(closeButton);
    return row;
}

// The label is the only place where the summary is kept, so this is exactly the text on screen.
QString ReportGeneratorDialog::summary() const
{
    return m_summary->text();
}

void ReportGeneratorDialog::generate()
{
    const QDateTime from = m_from->dateTime();
    const QDateTime to = m_to->dateTime();
    // The model is refilled first, so that the column widths below are fitted to the new rows and
    // not to the old ones.
    m_summary->setText(m_report->generate(m_kind->currentIndex(), from, to));
    m_table->resizeColumnsToContents();
}

// Shows no message and does not refuse an empty report, which gives a file with the header line
// alone. Those checks belong to exportCsv().
bool ReportGeneratorDialog::writeCsv(const QString& path) const
{
    return CsvExport::writeFile(*m_report, path);
}

void ReportGeneratorDialog::exportCsv()
{
    if (m_report->rowCount() == 0) {
        QMessageBox::information(this, title, nothingToShow);
        return;
    }
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export report"), QStringLiteral("report.csv"),
                                                QStringLiteral("CSV files (*.csv);;All files (*)"));
    // The path is empty when the user cancels, which ends the export without a message.
    if (path.isEmpty())
        return;
    // "report" becomes "report.csv", while "report.txt" is kept as typed.
    if (!path.contains(QLatin1Char('.')))
        path += QStringLiteral(".csv");
    if (!writeCsv(path)) {
        QMessageBox::warning(this, title, QStringLiteral("Could not write the file."));
        return;
    }
    QMessageBox::information(this, title, QStringLiteral("Report exported."));
}

void ReportGeneratorDialog::printTo(QPrinter* printer) const
{
    // The HTML is made afresh for each printing, so its time is that of the printing and not of
    // the Generate press.
    ReportDocument::print(ReportDocument::html(*m_report, QDateTime::currentDateTime()), printer);
}

void ReportGeneratorDialog::printReport()
{
    if (m_report->rowCount() == 0) {
        QMessageBox::information(this, QStringLiteral("Print report"), nothingToShow);
        return;
    }
    // The print dialog stores the user's choices in this printer, so the printer is declared first
    // and outlives the dialog.
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print report"));
    if (dialog.exec() == QDialog::Accepted)
        printTo(&printer);
}
