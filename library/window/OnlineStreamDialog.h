#pragma once

#include "Track.h"

#include <QDialog>

class QLineEdit;

// The small form that adds an online stream to a library or edits one: a
// name and a URL. It edits when given a stream track and adds otherwise; it
// only collects the texts, the music library window stores them.
class OnlineStreamDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OnlineStreamDialog(const Track& existing, QWidget* parent = nullptr);

    bool isEditing() const { return m_editing; }
    QString name() const;          // as typed
    QString url() const;           // trimmed
    QLineEdit* nameBox() const { return m_name; }
    QLineEdit* urlBox() const { return m_url; }

private:
    bool m_editing = false;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_url = nullptr;
};
