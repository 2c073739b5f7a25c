// Runs the settings dialog in an environment the test process cannot switch
// to (a Secret Service of its own, which the test pauses at will) and prints
// what happened as "name=value" lines. Started by the tests with that
// environment and the offscreen platform.
#include "CredentialStore.h"
#include "ProbeLines.h"
#include "ProductIdentity.h"
#include "SettingsDialog.h"
#include "TestEnvironment.h"
#include "pages/PasswordField.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

using ProbeLines::report;
using ProbeLines::waitForInputLine;

// store <key> <secret>
int storeSecret(const QStringList& args)
{
    report("written", CredentialStore::write(args.value(0), args.value(1)) ? "1" : "0");
    return 0;
}

// read <key>
int readSecret(const QStringList& args)
{
    const CredentialStore::Lookup stored = CredentialStore::lookup(args.value(0));
    report("value", stored.secret);
    report("readable", stored.readable ? "1" : "0");
    return 0;
}

bool noteShown(const SettingsDialog& dialog, const QString& name)
{
    const auto* note = dialog.findChild<QLabel*>(name);
    return note && !note->isHidden();
}

QString fieldText(const SettingsDialog& dialog, const QString& name)
{
    const auto* field = dialog.findChild<QLineEdit*>(name);
    return field ? field->text() : QStringLiteral("<none>");
}

void pressKey(QWidget* widget, Qt::Key key, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &release);
}

// What the operator does to both password fields before OK: "none", "type-erase"
// (one character typed and erased again) or "remove" (the remove box ticked).
void editPasswordFields(const SettingsDialog& dialog, const QString& edit)
{
    for (const char* name : {"apiPassword", "broadcastPassword"}) {
        auto* entry = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
        auto* remove = dialog.findChild<QCheckBox*>(QString::fromLatin1(name) + QStringLiteral("Remove"));
        if (edit == QLatin1String("type-erase") && entry) {
            pressKey(entry, Qt::Key_X, QStringLiteral("x"));
            pressKey(entry, Qt::Key_Backspace);
        } else if (edit == QLatin1String("remove") && remove) {
            remove->setChecked(true);
        }
    }
}

// Runs the event loop until the credential store has answered (or failed)
// the password fields' reads, at most `limitMs` from `clock`'s start.
void waitForTheStoredPasswords(const SettingsDialog& dialog, const QElapsedTimer& clock, qint64 limitMs)
{
    const QList<PasswordField*> fields = dialog.findChildren<PasswordField*>();
    const auto reading = [&fields] {
        return std::any_of(fields.begin(), fields.end(), [](const PasswordField* field) { return field->isReading(); });
    };
    while (reading() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// open-then-ok <edit> [after-a-failure]: with "after-a-failure" first reads
// both passwords waiting for the store (which the test has paused, so they
// fail, as the reads at the program's start do) and reports "failed". Then
// opens the dialog and reports how long that took ("openMs") and how many
// password fields were still waiting for the store then ("readingAtOpen"), waits until
// the passwords were read or their reads failed ("settledMs", counted from
// the opening), reports what the password fields show, edits them as
// `edit` says (see editPasswordFields), waits for a line on its input (the
// test lets the store go on meanwhile), then presses OK; a warning box is
// answered and its text reported.
int openThenOk(const QStringList& args)
{
    if (args.value(1) == QLatin1String("after-a-failure")) {
        const bool failed = !CredentialStore::lookup(QStringLiteral("api/password")).readable
                            && !CredentialStore::lookup(QStringLiteral("broadcast/password")).readable;
        report("failed", failed ? "1" : "0");
    }
    QElapsedTimer clock;
    clock.start();
    SettingsDialog dialog;
    report("openMs", QString::number(clock.elapsed()));
    const QList<PasswordField*> fields = dialog.findChildren<PasswordField*>();
    report("readingAtOpen", QString::number(std::count_if(fields.begin(), fields.end(),
                                                          [](const PasswordField* field) { return field->isReading(); })));
    waitForTheStoredPasswords(dialog, clock, 120000);
    report("settledMs", QString::number(clock.elapsed()));
    report("apiUnread", noteShown(dialog, "apiPasswordUnread") ? "1" : "0");
    report("broadcastUnread", noteShown(dialog, "broadcastPasswordUnread") ? "1" : "0");
    report("apiField", fieldText(dialog, "apiPassword"));
    report("broadcastField", fieldText(dialog, "broadcastPassword"));
    editPasswordFields(dialog, args.value(0, QStringLiteral("none")));
    waitForInputLine();

    QString warning;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&warning] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            warning = box->text().simplified();
            box->accept();
        }
    });
    answer.start(50);
    dialog.findChild<QPushButton*>("okButton")->click();
    report("saved", "1");
    report("warning", warning);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    QApplication app(argc, argv);
    ProductIdentity::apply();
    return ProbeLines::run(app.arguments(), {{QStringLiteral("store"), storeSecret},
                                             {QStringLiteral("read"), readSecret},
                                             {QStringLiteral("open-then-ok"), openThenOk}});
}
