#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// What the update endpoint says about the latest version. Filled from the
// endpoint's JSON answer; the two addresses are kept only when they are
// https addresses, since the operator's browser is sent to them.
//
// The rule a reader must know: every field comes from outside. Rich-text
// labels take the texts of headingHtml and releaseNotesLinkHtml, which
// escape them; the notes and the date belong in plain-text widgets.
struct UpdateInfo
{
    QString version;              // "latest_version"
    QString notes;                // "notes"
    QString downloadUrl;          // "download_url", https only
    QString releaseDate;          // "release_date", as sent
    QString notesUrl;             // "notes_url", https only
    QString minSupportedVersion;  // "min_supported_version", carried along
    bool critical = false;        // "critical": a silent check never skips it

    static UpdateInfo fromJson(const QJsonObject& answer);

    // The update notice's heading: red for a critical update.
    QString headingHtml() const;
    // The "Full release notes" link, or empty without a notes address.
    QString releaseNotesLinkHtml() const;
};

Q_DECLARE_METATYPE(UpdateInfo)
