#pragma once

#include <QDialog>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPrinter;
class QTableView;
class ReportTable;

// The report generator: a play log or play counts over a range of time, or
// the all-time statistics of every library track, shown as a table with a
// one-line summary, exported as CSV and printed. It reads the play history
// and the library and writes nothing back; every opening starts from the
// play log of the last seven days.
//
// The rule a reader must know: export and printing take exactly what the
// table shows; an empty report is refused with "Generate a report first.".
class ReportGeneratorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReportGeneratorDialog(QWidget* parent = nullptr);

    ReportTable* report() const { return m_report; }
    QString summary() const;

    // The CSV file at the path, replaced only when everything was written.
    bool writeCsv(const QString& path) const;
    // The report as an HTML document, printed on the printer given.
    void printTo(QPrinter* printer) const;

public slots:
    void generate();
    void exportCsv();
    void printReport();

private:
    QWidget* buildRangeRow();
    QWidget* buildButtonRow();

    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
    QComboBox* m_kind = nullptr;
    QTableView* m_table = nullptr;
    ReportTable* m_report = nullptr;
    QLabel* m_summary = nullptr;
};
