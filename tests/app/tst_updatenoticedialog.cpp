/*
 * Tests what an UpdateNoticeDialog displays for a given server answer and what its buttons tell
 * the owner. Two tests parse JSON into an UpdateInfo, build the notice from it and inspect its
 * widgets; the table-driven one flattens the dialog's layout into a list of strings, so that
 * content and order are compared in one step. The last test fills the UpdateInfo by hand and
 * clicks the buttons while signal spies listen. Each test builds its own dialog, so nothing
 * carries over between them.
 */
#include "TestMain.h"
#include "UpdateInfo.h"
#include "dialogs/UpdateNoticeDialog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

namespace {

UpdateInfo infoFrom(const QByteArray& json)
{
    // Malformed JSON parses to a null document, whose object is empty. A typo in a test's JSON
    // therefore shows up as missing texts, not as a parse error.
    return UpdateInfo::fromJson(QJsonDocument::fromJson(json).object());
}

// What the notice shows, top to bottom: labels as their text, the notes box
// as "[notes] " and its text, the buttons as "[" text "]", "|" for the stretch.
QStringList shown(const UpdateNoticeDialog& notice)
{
    QStringList items;
    const QLayout* layout = notice.layout();
    for (int i = 0; i < layout->count(); ++i) {
        // An item holds either a widget or a nested layout. For a nested layout widget() is null,
        // both casts give null, and the chain falls through to the button row. Widgets of other
        // kinds add nothing to the list.
        QLayoutItem* item = layout->itemAt(i);
        if (auto* label = qobject_cast<QLabel*>(item->widget()))
            items << label->text();
        else if (auto* notes = qobject_cast<QPlainTextEdit*>(item->widget()))
            items << QStringLiteral("[notes] ") + notes->toPlainText();
        else if (QLayout* row = item->layout()) {
            QStringList buttons;
            for (int j = 0; j < row->count(); ++j) {
                if (auto* button = qobject_cast<QPushButton*>(row->itemAt(j)->widget()))
                    buttons << QStringLiteral("[") + button->text() + QStringLiteral("]");
                else if (row->itemAt(j)->spacerItem())
                    buttons << QStringLiteral("|");
            }
            // A whole row becomes one string, such as "[Skip This Version] | [Later] [Download…]",
            // so the place of the stretch between the buttons is compared too.
            items << buttons.join(QLatin1Char(' '));
        }
    }
    return items;
}

QPushButton* buttonLabelled(const UpdateNoticeDialog& notice, const QString& text)
{
    for (QPushButton* button : notice.findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    // The tests dereference the result at once, so the text passed in must match the label
    // exactly, including the single ellipsis character in "Download…".
    return nullptr;
}

}  // namespace

class UpdateNoticeDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void noticeShowsWhatTheServerSaid_data();
    void noticeShowsWhatTheServerSaid();
    void textsFromTheServerCannotBecomeMarkup();
    void buttonsReportToTheOwner();
};

void UpdateNoticeDialogTest::noticeShowsWhatTheServerSaid_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("expected");

    const QString running = QStringLiteral("You are running 1.0.0.");
    // In the raw string "\n" is a JSON escape that the parser turns into a line break, which the
    // expected notes text then contains. The download address appears in none of the expected
    // strings.
    QTest::newRow("everything") << QByteArray(R"({"latest_version":"1.2.0","notes":"Faster start.\nNew carts.",
            "release_date":"2024-05-01","notes_url":"https://updates.example/notes/1.2.0",
            "download_url":"https://updates.example/ov-1.2.0.tar.xz"})")
                                << QStringList{"<b>Ondiravox 1.2.0 is available</b>",
                                               running,
                                               "Released 2024-05-01",
                                               "[notes] Faster start.\nNew carts.",
                                               "<a href=\"https://updates.example/notes/1.2.0\">Full release notes</a>",
                                               "[Skip This Version] | [Later] [Download\u2026]"};
    // A critical update changes the heading and has no skip button, so its row begins with the
    // stretch. Without a date, notes or notes address those lines are absent, not empty.
    QTest::newRow("critical") << QByteArray(R"({"latest_version":"1.0.1","critical":true})")
                              << QStringList{"<b style='color:#c0392b;'>Important update available: Ondiravox "
                                             "1.0.1</b>",
                                             running, "| [Later] [Download\u2026]"};
    QTest::newRow("only a version") << QByteArray(R"({"latest_version":"2.0"})")
                                    << QStringList{"<b>Ondiravox 2.0 is available</b>", running,
                                                   "[Skip This Version] | [Later] [Download\u2026]"};
    // An address the browser must not be sent to is dropped with its link.
    QTest::newRow("a notes address that is not https")
        << QByteArray(R"json({"latest_version":"2.0","notes_url":"javascript:alert(1)"})json")
        << QStringList{"<b>Ondiravox 2.0 is available</b>", running, "[Skip This Version] | [Later] [Download\u2026]"};
}

void UpdateNoticeDialogTest::noticeShowsWhatTheServerSaid()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, expected);
    UpdateNoticeDialog notice(infoFrom(answer));
    QCOMPARE(notice.windowTitle(), QStringLiteral("Update available"));
    // Comparing the whole list also catches a label too many or in the wrong place.
    QCOMPARE(shown(notice), expected);
    QVERIFY(buttonLabelled(notice, QStringLiteral("Download\u2026"))->isDefault());
    // Rows without notes have no such box, and rows without a usable address have no link, so both
    // checks are conditional.
    if (auto* notes = notice.findChild<QPlainTextEdit*>()) {
        QVERIFY(notes->isReadOnly());
        QCOMPARE(notes->maximumHeight(), 140);
    }
    if (auto* link = notice.findChild<QLabel*>(QStringLiteral("notesLink")))
        QVERIFY(link->openExternalLinks());
}

void UpdateNoticeDialogTest::textsFromTheServerCannotBecomeMarkup()
{
    // The escaped quotes are part of the address after parsing: it ends in b="2". Unescaped, the
    // first of them would end the href attribute early.
    const UpdateInfo info = infoFrom(R"({"latest_version":"<img src=x>","release_date":"<b>today</b>",
        "notes":"<script>x</script>","notes_url":"https://u.example/?a=1&b=\"2\""})");
    UpdateNoticeDialog notice(info);
    QCOMPARE(notice.findChild<QLabel*>(QStringLiteral("heading"))->text(),
             QStringLiteral("<b>Ondiravox &lt;img src=x&gt; is available</b>"));
    QCOMPARE(notice.findChild<QLabel*>(QStringLiteral("notesLink"))->text(),
             QStringLiteral("<a href=\"https://u.example/?a=1&amp;b=&quot;2&quot;\">Full release notes</a>"));
    // The date and the notes are shown as plain text, tags and all.
    bool dateSeen = false;
    for (const QLabel* label : notice.findChildren<QLabel*>()) {
        if (label->text() == QLatin1String("Released <b>today</b>")) {
            // text() returns the same string in either format, so the format needs its own check:
            // under QLabel's default, AutoText, these tags would be rendered as bold.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            dateSeen = true;
        }
    }
    // Without this the test would pass when no label matched and the format was never checked.
    QVERIFY(dateSeen);
    QCOMPARE(notice.findChild<QPlainTextEdit*>()->toPlainText(), QStringLiteral("<script>x</script>"));
}

void UpdateNoticeDialogTest::buttonsReportToTheOwner()
{
    UpdateInfo info;
    info.version = QStringLiteral("1.2.0");
    info.downloadUrl = QStringLiteral("https://updates.example/ov.tar.xz");
    UpdateNoticeDialog notice(info);
    QSignalSpy skip(&notice, &UpdateNoticeDialog::skipRequested);
    QSignalSpy download(&notice, &UpdateNoticeDialog::downloadRequested);
    // The notice has to be shown first, or the later visibility checks would say nothing about the
    // buttons.
    notice.show();

    buttonLabelled(notice, QStringLiteral("Skip This Version"))->click();
    QCOMPARE(skip.size(), 1);
    // The first first() picks the recorded emission, the second its first argument.
    QCOMPARE(skip.first().first().toString(), QStringLiteral("1.2.0"));
    buttonLabelled(notice, QStringLiteral("Download\u2026"))->click();
    QCOMPARE(download.size(), 1);
    QCOMPARE(download.first().first().toString(), info.downloadUrl);
    // The owner closes the notice for those two; "Later" closes it at once.
    QVERIFY(notice.isVisible());
    buttonLabelled(notice, QStringLiteral("Later"))->click();
    QVERIFY(!notice.isVisible());
    QCOMPARE(notice.result(), int(QDialog::Rejected));
    // One skip and one download make two, so "Later" sent neither signal.
    QCOMPARE(skip.size() + download.size(), 2);
}

OV_TEST_MAIN(UpdateNoticeDialogTest)
#include "tst_updatenoticedialog.moc"
