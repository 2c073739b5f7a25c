#pragma once

#include "UpdateInfo.h"

#include <QDialog>
#include <QString>

class QVBoxLayout;

// The notice that a newer version exists: the heading, the running version,
// the release date, the notes and a link to the full release notes as the
// update checker learned them, with the buttons "Skip This Version", "Later"
// and "Download…".
//
// The rule a reader must know: every field of the UpdateInfo comes from the
// update server. Rich-text labels only ever get UpdateInfo's own escaped
// HTML; the notes and the date sit in plain-text widgets. The notice stores
// and opens nothing itself: "Skip This Version" and "Download…" are handed
// to its owner through signals, and the owner closes it.
class UpdateNoticeDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UpdateNoticeDialog(const UpdateInfo& info, QWidget* parent = nullptr);

    const UpdateInfo& info() const { return m_info; }

signals:
    // "Skip This Version" (offered only for an update that is not critical).
    void skipRequested(const QString& version);
    // "Download…", with the offered download address (may be empty).
    void downloadRequested(const QString& downloadUrl);

private:
    void addDetails(QVBoxLayout* layout);
    void addButtons(QVBoxLayout* layout);

    UpdateInfo m_info;
};
