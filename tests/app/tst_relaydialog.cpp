#include "CredentialStore.h"
#include "TestMain.h"
#include "dialogs/RelayDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

// The relay dialog on its own: what it shows, what it stores and the command
// lines its buttons hand to the runner. The window's side (the commands and
// the relay itself) is tested with the main window.
class RelayDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void showsTheStoredValues();
    void buttonsRunCommandLines_data();
    void buttonsRunCommandLines();
    void addressWithPasswordStaysOutOfTheSettingsFile();
    void optionIsStoredAtOnce();
    void closeLeavesTheRelayAlone();
    void aLongAddressNeverWidensTheWindow();

private:
    // What the dialog handed over, in order: the command lines and a "paint"
    // for every status refresh.
    QStringList m_calls;
    RelayDialog::CommandRunner runner()
    {
        return [this](const QString& line) { m_calls << line; };
    }
    RelayDialog::StatusPainter painter()
    {
        return [this](QLabel* status, QWidget* stopButton) {
            m_calls << QStringLiteral("paint");
            status->setText(QStringLiteral("painted"));
            stopButton->setEnabled(false);
        };
    }
};

void RelayDialogTest::init()
{
    QSettings().clear();
    CredentialStore::write(QStringLiteral("relay/lastUrl"), QString());
    CredentialStore::forgetCachedSecrets();
    m_calls.clear();
}

void RelayDialogTest::showsTheStoredValues()
{
    QSettings settings;
    settings.setValue(QStringLiteral("relay/lastUrl"), QStringLiteral("http://dj:pw@relay.example:8000/live"));
    settings.setValue(QStringLiteral("relay/startNextOnStop"), true);
    QWidget parent;
    RelayDialog dialog(runner(), painter(), &parent);

    QCOMPARE(dialog.parentWidget(), &parent);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Relay"));
    QCOMPARE(dialog.minimumWidth(), 460);
    // The address field shows what the operator last sent, password included:
    // it is the operator's own text.
    QCOMPARE(dialog.urlEdit()->text(), QStringLiteral("http://dj:pw@relay.example:8000/live"));
    QVERIFY(dialog.urlEdit()->placeholderText().startsWith(QStringLiteral("http://")));
    QVERIFY(dialog.urlEdit()->placeholderText().endsWith(QStringLiteral(":8000/stream")));
    QVERIFY(dialog.startNextBox()->isChecked());
    QCOMPARE(dialog.startNextBox()->text(), QStringLiteral("Start next song in the playlist when relay stops"));
    QCOMPARE(dialog.statusLabel()->styleSheet(), QStringLiteral("color:#555;"));
    // The status is painted once before the dialog shows.
    QCOMPARE(m_calls, QStringList{QStringLiteral("paint")});
    QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("painted"));
    QVERIFY(!dialog.stopButton()->isEnabled());

    // Top to bottom: the explanation, the address row, the option, the
    // status, the relay buttons, Close.
    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    QVERIFY(layout);
    QCOMPARE(layout->count(), 6);
    auto* intro = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
    QVERIFY(intro);
    QCOMPARE(intro->text(),
             QStringLiteral("Relay a network stream as the on-air source, overriding the playlist. If the stream "
                            "drops, playback falls back to the playlist and the relay reconnects automatically."));
    auto* urlRow = qobject_cast<QHBoxLayout*>(layout->itemAt(1)->layout());
    QVERIFY(urlRow);
    QCOMPARE(qobject_cast<QLabel*>(urlRow->itemAt(0)->widget())->text(), QStringLiteral("Stream URL:"));
    QCOMPARE(urlRow->itemAt(1)->widget(), dialog.urlEdit());
    QCOMPARE(urlRow->stretch(1), 1);
    QCOMPARE(layout->itemAt(2)->widget(), dialog.startNextBox());
    QCOMPARE(layout->itemAt(3)->widget(), dialog.statusLabel());
    auto* buttons = qobject_cast<QHBoxLayout*>(layout->itemAt(4)->layout());
    QVERIFY(buttons);
    QCOMPARE(buttons->count(), 4);
    QCOMPARE(buttons->itemAt(0)->widget(), dialog.relayStreamButton());
    QCOMPARE(buttons->itemAt(1)->widget(), dialog.relayLineInputButton());
    QVERIFY(buttons->itemAt(2)->spacerItem());
    QCOMPARE(buttons->itemAt(3)->widget(), dialog.stopButton());
    QCOMPARE(dialog.relayStreamButton()->text(), QStringLiteral("Relay stream"));
    QCOMPARE(dialog.relayLineInputButton()->text(), QStringLiteral("Relay line input 1"));
    QCOMPARE(dialog.stopButton()->text(), QStringLiteral("Stop relay"));
    auto* closeBox = qobject_cast<QDialogButtonBox*>(layout->itemAt(5)->widget());
    QVERIFY(closeBox);
    QCOMPARE(closeBox->standardButtons(), QDialogButtonBox::Close);
}

void RelayDialogTest::buttonsRunCommandLines_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("storedUrl");

    const QString old = QStringLiteral("http://old.example/live");
    QTest::newRow("stream, trimmed, password kept as typed")
        << "Relay stream" << "  http://dj:s3cret@relay.example:8000/live  "
        << QStringList{"relaystart http://dj:s3cret@relay.example:8000/live", "paint"}
        << "http://dj:s3cret@relay.example:8000/live";
    QTest::newRow("blank address does nothing at all") << "Relay stream" << "   " << QStringList{} << old;
    // Remembered before the command refuses it, so the operator can fix it.
    QTest::newRow("refused address is still remembered")
        << "Relay stream" << "ftp://files.example/x" << QStringList{"relaystart ftp://files.example/x", "paint"}
        << "ftp://files.example/x";
    QTest::newRow("line input") << "Relay line input 1" << "http://typed.example/"
                                << QStringList{"relaystart 1", "paint"} << old;
    QTest::newRow("stop") << "Stop relay" << "" << QStringList{"relaystop", "paint"} << old;
}

void RelayDialogTest::buttonsRunCommandLines()
{
    QFETCH(QString, button);
    QFETCH(QString, typed);
    QFETCH(QStringList, calls);
    QFETCH(QString, storedUrl);

    QSettings().setValue(QStringLiteral("relay/lastUrl"), QStringLiteral("http://old.example/live"));
    RelayDialog dialog(runner(), painter());
    dialog.urlEdit()->setText(typed);
    dialog.stopButton()->setEnabled(true);  // a stop is only offered while relaying
    m_calls.clear();
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
        if (candidate->text() == button)
            candidate->click();
    }
    QCOMPARE(m_calls, calls);
    QCOMPARE(RelayDialog::lastUrl(), storedUrl);
    // Shown again, trimmed, the next time the dialog opens.
    CredentialStore::forgetCachedSecrets();
    QCOMPARE(RelayDialog(runner(), painter()).urlEdit()->text(), storedUrl);
}

// The address is the operator's to see in the field, but its password is a
// secret: it goes to the credential store, and an address without one is a
// plain setting that replaces it there too.
void RelayDialogTest::addressWithPasswordStaysOutOfTheSettingsFile()
{
    const QString secretAddress = QStringLiteral("http://dj:s3cret@relay.example:8000/live");
    RelayDialog::storeLastUrl(secretAddress);
    QVERIFY(!QSettings().contains(QStringLiteral("relay/lastUrl")));
    CredentialStore::forgetCachedSecrets();
    QCOMPARE(CredentialStore::read(QStringLiteral("relay/lastUrl")), secretAddress);
    QCOMPARE(RelayDialog::lastUrl(), secretAddress);

    RelayDialog::storeLastUrl(QStringLiteral("http://open.example/live"));
    QCOMPARE(QSettings().value(QStringLiteral("relay/lastUrl")).toString(), QStringLiteral("http://open.example/live"));
    CredentialStore::forgetCachedSecrets();
    QCOMPARE(RelayDialog::lastUrl(), QStringLiteral("http://open.example/live"));
    QSettings().remove(QStringLiteral("relay/lastUrl"));
    QCOMPARE(CredentialStore::read(QStringLiteral("relay/lastUrl")), QString());  // the secret left the store

    // An address with a password that an older version wrote in clear is
    // still offered, and leaves the settings file as it is read.
    QSettings().setValue(QStringLiteral("relay/lastUrl"), secretAddress);
    CredentialStore::forgetCachedSecrets();
    QCOMPARE(RelayDialog(runner(), painter()).urlEdit()->text(), secretAddress);
    QVERIFY(!QSettings().contains(QStringLiteral("relay/lastUrl")));
}

void RelayDialogTest::optionIsStoredAtOnce()
{
    RelayDialog dialog(runner(), painter());
    QVERIFY(!dialog.startNextBox()->isChecked());
    dialog.startNextBox()->click();
    QVERIFY(QSettings().value(QStringLiteral("relay/startNextOnStop")).toBool());
    dialog.reject();  // closed without a relay button: the option stays stored
    QVERIFY(QSettings().value(QStringLiteral("relay/startNextOnStop")).toBool());
    dialog.startNextBox()->click();
    QCOMPARE(QSettings().value(QStringLiteral("relay/startNextOnStop")), QVariant(false));
    QCOMPARE(m_calls, QStringList{QStringLiteral("paint")});
}

void RelayDialogTest::closeLeavesTheRelayAlone()
{
    RelayDialog dialog(runner(), painter());
    dialog.urlEdit()->setText(QStringLiteral("http://typed.example/"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Enter in the address field neither closes nor relays.
    QTest::keyClick(dialog.urlEdit(), Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    auto* closeBox = dialog.findChild<QDialogButtonBox*>();
    closeBox->button(QDialogButtonBox::Close)->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(m_calls, QStringList{QStringLiteral("paint")});
    QVERIFY(!QSettings().contains(QStringLiteral("relay/lastUrl")));
}

// The status names the address relayed, which may be long: it is elided,
// whole in the tooltip, and the window keeps its width.
void RelayDialogTest::aLongAddressNeverWidensTheWindow()
{
    const QString status = QStringLiteral("Relaying: http://relay.example:8000/") + QString(400, QLatin1Char('x'));
    RelayDialog dialog(runner(), [](QLabel* label, QWidget*) { label->setText(QStringLiteral("Not relaying.")); });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QSize before = dialog.size();
    dialog.statusLabel()->setText(status);  // as the window's painter sets it, through a plain label
    QTest::qWait(50);
    dialog.statusLabel()->repaint();
    QCOMPARE(dialog.size(), before);
    QVERIFY(dialog.minimumSizeHint().width() <= before.width());
    QCOMPARE(dialog.statusLabel()->toolTip(), status);
}

OV_TEST_MAIN(RelayDialogTest)
#include "tst_relaydialog.moc"
