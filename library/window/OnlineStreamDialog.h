#pragma once

#include "Track.h"

#include <QDialog>

class QLineEdit;

// The small form that adds an online stream to a library or edits one: a
// name and a URL. It edits when given a stream track and adds otherwise; it
// only collects the texts, the music library window stores them.
//
// A stream without a name is titled with its address, which may carry a
// password: the name field shows that title masked, and an untouched name
// field gives back no name, so the library titles the stream with its
// (possibly new) address again. The masked text is never stored.
class OnlineStreamDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OnlineStreamDialog(const Track& existing, QWidget* parent = nullptr);

    bool isEditing() const { return m_editing; }
    QString name() const;          // as typed; the stored name when left as shown
    QString url() const;           // trimmed
    QLineEdit* nameBox() const { return m_name; }
    QLineEdit* urlBox() const { return m_url; }

private:
    bool m_editing = false;
    QString m_storedName;  // the stream's title, "" for an unnamed one
    QString m_shownName;   // what the name field showed at first
    QLineEdit* m_name = nullptr;
    QLineEdit* m_url = nullptr;
};
