#pragma once

#include <QWidget>

class QComboBox;
class QLineEdit;
class QSpinBox;

// The "DTMF" page: where the DTMF monitor listens, how loud a tone must be,
// and the listening window and start delay around events with a DTMF
// sequence. It edits the "dtmf/..." keys directly; their readers take them
// afresh each time they act, so nothing is re-applied after saving.
class DtmfPage : public QWidget
{
    Q_OBJECT

public:
    explicit DtmfPage(QWidget* parent);

    void save() const;

private:
    void fill();
    void onSourceChanged();

    QComboBox* m_source = nullptr;
    QLineEdit* m_url = nullptr;
    QSpinBox* m_minLevel = nullptr;
    QSpinBox* m_beforeMin = nullptr;
    QSpinBox* m_afterMin = nullptr;
    QSpinBox* m_delaySec = nullptr;
};
