#pragma once

#include <QWidget>

class QComboBox;

// The "Input" page: the capture devices of the microphone and the line
// input, each stored by its description ("" = system default).
class InputPage : public QWidget
{
    Q_OBJECT

public:
    explicit InputPage(QWidget* parent);

    void load();
    void save() const;

private:
    QComboBox* m_micDevice = nullptr;
    QComboBox* m_lineInDevice = nullptr;
};
