// Runs the settings dialog in an environment the test process cannot switch
// to (a Secret Service of its own, which the test pauses at will) and prints
// what happened as "name=value" lines. Started by the tests with that
// environment and the offscreen platform.
#include "CredentialStore.h"
#include "ProductIdentity.h"
#include "SettingsDialog.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <poll.h>

namespace {

QTextStream out(stdout);

void report(const QString& name, const QString& value)
{
    out << name << '=' << value << Qt::endl;
}

// store <key> <secret>
int store(const QStringList& args)
{
    report("written", CredentialStore::write(args.value(0), args.value(1)) ? "1" : "0");
    return 0;
}

// read <key>
int read(const QStringList& args)
{
    const CredentialStore::Lookup stored = CredentialStore::lookup(args.value(0));
    report("value", stored.secret);
    report("readable", stored.readable ? "1" : "0");
    return 0;
}

void waitForInputLine()
{
    pollfd watch{0, POLLIN, 0};
    while (::poll(&watch, 1, 0) == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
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

// open-then-ok [edit]: opens the dialog (it reads the passwords), reports
// what the password fields show, edits them as `edit` says (see
// editPasswordFields), waits for a line on its input (the test lets the
// store go on meanwhile), then presses OK; a warning box is answered and
// its text reported.
int openThenOk(const QStringList& args)
{
    SettingsDialog dialog;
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
    QStringList args = app.arguments().mid(1);
    const QString command = args.isEmpty() ? QString() : args.takeFirst();
    if (command == QLatin1String("store"))
        return store(args);
    if (command == QLatin1String("read"))
        return read(args);
    if (command == QLatin1String("open-then-ok"))
        return openThenOk(args);
    out << "unknown command" << Qt::endl;
    return 2;
}
