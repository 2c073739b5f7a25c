#include "AudioFixtures.h"
#include "AudioPlayer.h"
#include "ModalDriver.h"
#include "SoundServer.h"
#include "SpyTexts.h"
#include "TestMain.h"
#include "carts/CartWall.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaDevices>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

namespace {

QByteArray compact(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Opens the context menu of a cart as a right click does and picks the entry
// with this text (an empty text closes the menu without a choice). Gives the
// entries the menu offered.
QStringList chooseFromCartMenu(CartWall& wall, int index, const QString& entry)
{
    QStringList offered;
    ModalDriver::whenShown<QMenu>([&offered, entry](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            offered << action->text();
            if (action->text() == entry)
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, entry.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
    });
    emit wall.button(index)->customContextMenuRequested(QPoint(4, 4));
    return offered;
}

QAudioDevice outputNamed(const QString& description)
{
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
        if (device.description() == description)
            return device;
    }
    return {};
}

}  // namespace

class CartWallTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void labelsPaletteAndPlaces_data();
    void labelsPaletteAndPlaces();
    void buttonFace_data();
    void buttonFace();
    void jsonRoundTrip();
    void aTitleOfManyLinesKeepsTheWallsSize();
    void fromJsonSkipsWhatItCannotPlace();
    void contextMenuAssignsRenamesColoursAndClears();
    void cartsThatCannotPlay_data();
    void cartsThatCannotPlay();
    void firedCartIsHeardOnTheChosenOutput();

private:
    QString m_folder;
    QString m_tone;      // 4 s
    QString m_longTone;  // a minute: still playing however long the test takes to listen
};

void CartWallTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("carts"));
    m_tone = AudioFixtures::tone(m_folder + QStringLiteral("/Station ID.final.mp3"), 440, 4.0, 0.5);
    QVERIFY(!m_tone.isEmpty());
    m_longTone = AudioFixtures::tone(m_folder + QStringLiteral("/Station ID.long.mp3"), 440, 60.0, 0.5);
    QVERIFY(!m_longTone.isEmpty());
}

void CartWallTest::init()
{
    QSettings().clear();
}

void CartWallTest::labelsPaletteAndPlaces_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");

    QTest::newRow("first") << 0 << "1" << QColor(198, 236, 255) << 0 << 0;
    QTest::newRow("second") << 1 << "2" << QColor(255, 214, 214) << 0 << 1;
    QTest::newRow("fifth") << 4 << "5" << QColor(224, 224, 224) << 0 << 4;
    QTest::newRow("ninth") << 8 << "9" << QColor(255, 244, 200) << 1 << 3;
    QTest::newRow("A") << 9 << "A" << QColor(224, 224, 224) << 1 << 4;
    QTest::newRow("B") << 10 << "B" << QColor(198, 236, 255) << 2 << 0;
    QTest::newRow("K") << 19 << "K" << QColor(224, 224, 224) << 3 << 4;
}

void CartWallTest::labelsPaletteAndPlaces()
{
    QFETCH(int, index);
    QFETCH(QString, label);
    QFETCH(QColor, color);
    QFETCH(int, row);
    QFETCH(int, column);

    CartWall wall(5, 4);
    QCOMPARE(wall.cartCount(), 20);
    QCOMPARE(CartWall::cartLabel(index), label);
    const CartSlot cart = wall.cart(index);
    QCOMPARE(cart.label, label);
    QCOMPARE(cart.color, color);
    QVERIFY(cart.title.isEmpty() && cart.path.isEmpty());
    QCOMPARE(cart.durMs, 0);

    QPushButton* button = wall.button(index);
    QVERIFY(button);
    auto* grid = qobject_cast<QGridLayout*>(wall.layout());
    QVERIFY(grid);
    QCOMPARE(grid->contentsMargins(), QMargins(2, 2, 2, 2));
    QCOMPARE(grid->spacing(), 2);
    int gridRow = -1, gridColumn = -1, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(button), &gridRow, &gridColumn, &rowSpan, &columnSpan);
    QCOMPARE(gridRow, row);
    QCOMPARE(gridColumn, column);
    QCOMPARE(button->minimumSize(), QSize(72, 56));
    QCOMPARE(button->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(button->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(button->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(button->text(), label + QStringLiteral("\n(empty)\n00:00"));
    QVERIFY(button->styleSheet().contains(QStringLiteral("background-color: ") + color.name() + ';'));
}

void CartWallTest::buttonFace_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<qint64>("durMs");
    QTest::addColumn<QString>("face");

    QTest::newRow("no length") << "Jingle" << qint64(0) << "3\nJingle\n00:00";
    QTest::newRow("under a second") << "Jingle" << qint64(999) << "3\nJingle\n00:00";
    QTest::newRow("minutes and seconds") << "Bed" << qint64(185000) << "3\nBed\n03:05";
    QTest::newRow("past 99 minutes") << "Long" << qint64(6000000) << "3\nLong\n100:00";
    QTest::newRow("no title") << "" << qint64(7000) << "3\n(empty)\n00:07";
    // The title keeps to its own line: label, title and length stay three lines.
    QTest::newRow("title of several lines") << "Top\nof the\r\nhour" << qint64(185000) << "3\nTop of the  hour\n03:05";
    QTest::newRow("title with a tab") << "Bed\tloop" << qint64(0) << "3\nBed loop\n00:00";
}

void CartWallTest::buttonFace()
{
    QFETCH(QString, title);
    QFETCH(qint64, durMs);
    QFETCH(QString, face);

    CartSlot cart;
    cart.label = CartWall::cartLabel(2);
    cart.title = title;
    cart.durMs = durMs;
    QCOMPARE(CartWall::buttonText(cart), face);
}

void CartWallTest::jsonRoundTrip()
{
    CartWall empty(5, 4);
    QCOMPARE(compact(empty.toJson()), QByteArray("[]"));
    QCOMPARE(empty.button(0)->styleSheet(),
             QStringLiteral("QPushButton {  background-color: #c6ecff;  border: 1px solid #808080;  text-align: left;"
                            "  padding: 3px;  font-size: 10px;  color: #202020;}"
                            "QPushButton:pressed { background-color: #ffd54f; }"));

    CartWall wall(5, 4);
    wall.fromJson({QJsonObject{{"slot", 3},
                               {"title", "Station \"ID\""},
                               {"path", "/jingles/id.mp3"},
                               {"dur", 185000.0},
                               {"color", "#FF8000"}}});
    wall.assignFile(7, QStringLiteral("/beds/bed.wav"));
    QCOMPARE(compact(wall.toJson()),
             QByteArray(R"([{"color":"#ff8000","dur":185000,"path":"/jingles/id.mp3","slot":3,"title":"Station \"ID\""},)"
                        R"({"color":"#d2f5d2","dur":0,"path":"/beds/bed.wav","slot":7,"title":"bed"}])"));

    CartWall restored(5, 4);
    restored.fromJson(wall.toJson());
    for (int i = 0; i < wall.cartCount(); ++i) {
        QCOMPARE(restored.cart(i).label, wall.cart(i).label);
        QCOMPARE(restored.cart(i).title, wall.cart(i).title);
        QCOMPARE(restored.cart(i).path, wall.cart(i).path);
        QCOMPARE(restored.cart(i).durMs, wall.cart(i).durMs);
        QCOMPARE(restored.cart(i).color, wall.cart(i).color);
        QCOMPARE(restored.button(i)->text(), wall.button(i)->text());
    }
    QCOMPARE(restored.button(3)->text(), QStringLiteral("4\nStation \"ID\"\n03:05"));
    QVERIFY(restored.button(3)->styleSheet().contains(QStringLiteral("background-color: #ff8000;")));
}

// A title of thirty lines (a file named on another system, a pasted text)
// shows on one line: its button asks for no more height than its
// neighbours, the wall for no more than before, and the title is saved as
// it came.
void CartWallTest::aTitleOfManyLinesKeepsTheWallsSize()
{
    CartWall wall(5, 4);
    const QSize wallBefore = wall.minimumSizeHint();
    const int buttonHeight = wall.button(1)->sizeHint().height();
    const QString title = QStringLiteral("Line of a long tag\n").repeated(30);
    wall.fromJson({QJsonObject{{"slot", 0}, {"title", title}, {"path", "/jingles/id.mp3"}, {"dur", 4000.0}}});

    QCOMPARE(wall.button(0)->text(), QStringLiteral("1\n") + QStringLiteral("Line of a long tag ").repeated(30)
                                         + QStringLiteral("\n00:04"));
    QCOMPARE(wall.button(0)->sizeHint().height(), buttonHeight);
    QCOMPARE(wall.minimumSizeHint().height(), wallBefore.height());
    QCOMPARE(wall.cart(0).title, title);
    QCOMPARE(wall.toJson().at(0).toObject().value(QStringLiteral("title")).toString(), title);
}

void CartWallTest::fromJsonSkipsWhatItCannotPlace()
{
    CartWall wall(5, 4);
    wall.setCartColor(1, QColor(1, 2, 3));
    const QJsonArray stored = QJsonDocument::fromJson(R"([
        {"slot": 25, "title": "beyond the wall", "path": "/x.mp3"},
        {"slot": -1, "title": "before the wall", "path": "/x.mp3"},
        {"title": "no slot", "path": "/x.mp3"},
        {"slot": "2", "title": "slot as text", "path": "/x.mp3"},
        "not an object",
        {"slot": 1, "title": "keeps its colour", "path": "/one.mp3", "dur": 1500.9},
        {"slot": 4, "title": "bad colour", "path": "/four.mp3", "color": "not a colour", "dur": -5},
        {"slot": 5, "path": "/five.mp3", "dur": 1e300}
    ])").array();
    wall.fromJson(stored);

    for (int i : {0, 2, 3, 6, 19})
        QVERIFY2(wall.cart(i).path.isEmpty(), qPrintable(QString::number(i)));
    QCOMPARE(wall.cart(1).title, QStringLiteral("keeps its colour"));
    QCOMPARE(wall.cart(1).color, QColor(1, 2, 3));
    QCOMPARE(wall.cart(1).durMs, 1500);
    QCOMPARE(wall.cart(1).label, QStringLiteral("2"));
    QVERIFY(!wall.cart(4).color.isValid());
    QVERIFY(wall.button(4)->styleSheet().contains(QStringLiteral("background-color: #000000;")));
    QCOMPARE(wall.cart(4).durMs, 0);
    QCOMPARE(wall.cart(5).title, QString());
    QCOMPARE(wall.cart(5).durMs, 0);
    QCOMPARE(wall.button(5)->text(), QStringLiteral("6\n(empty)\n00:00"));
}

void CartWallTest::contextMenuAssignsRenamesColoursAndClears()
{
    CartWall wall(5, 4);
    QSignalSpy changed(&wall, &CartWall::changed);
    const QStringList entries{"Assign audio file...", "Rename...", "Set colour...", "Clear cart"};

    // Closing the menu without a choice changes nothing.
    QCOMPARE(chooseFromCartMenu(wall, 0, QString()), entries);
    QCOMPARE(changed.size(), 0);

    // Assign: the title comes from the name without its last suffix, the
    // length from the file.
    QString caption;
    QStringList filters;
    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* dialog) {
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->selectFile(m_tone);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QCOMPARE(chooseFromCartMenu(wall, 0, "Assign audio file..."), entries);
    QCOMPARE(caption, QStringLiteral("Assign audio to cart 1"));
    QCOMPARE(filters, QStringList({"Audio files (*.mp3 *.wav *.ogg *.flac *.m4a)", "All files (*)"}));
    QCOMPARE(wall.cart(0).path, m_tone);
    QCOMPARE(wall.cart(0).title, QStringLiteral("Station ID.final"));
    QCOMPARE(changed.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(wall.cart(0).durMs - 4000) < 100, 15000);
    QCOMPARE(wall.button(0)->text(), QStringLiteral("1\nStation ID.final\n00:04"));

    // A second file keeps the title the operator has.
    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* dialog) {
        dialog->reject();
    });
    chooseFromCartMenu(wall, 0, "Assign audio file...");
    QCOMPARE(wall.cart(0).path, m_tone);

    // Rename: the text as entered, empty included.
    QString renameShown;
    ModalDriver::whenShown<QInputDialog>([&](QInputDialog* dialog) {
        renameShown = dialog->windowTitle() + '|' + dialog->labelText() + '|' + dialog->textValue();
        dialog->setTextValue(QStringLiteral("  Morning ID "));
        dialog->accept();
    });
    chooseFromCartMenu(wall, 0, "Rename...");
    QCOMPARE(renameShown, QStringLiteral("Rename cart|Title:|Station ID.final"));
    QCOMPARE(wall.cart(0).title, QStringLiteral("  Morning ID "));
    ModalDriver::whenShown<QInputDialog>([](QInputDialog* dialog) {
        dialog->setTextValue(QString());
        dialog->accept();
    });
    chooseFromCartMenu(wall, 0, "Rename...");
    QCOMPARE(wall.cart(0).title, QString());
    QVERIFY(wall.button(0)->text().startsWith(QStringLiteral("1\n(empty)\n")));
    ModalDriver::whenShown<QInputDialog>([](QInputDialog* dialog) {
        dialog->setTextValue(QStringLiteral("ignored"));
        dialog->reject();
    });
    chooseFromCartMenu(wall, 0, "Rename...");
    QCOMPARE(wall.cart(0).title, QString());

    // Colour: the dialog starts at the cart's colour.
    QColor startedAt;
    QString colourCaption;
    ModalDriver::whenShown<QColorDialog>([&](QColorDialog* dialog) {
        startedAt = dialog->currentColor();
        colourCaption = dialog->windowTitle();
        dialog->setCurrentColor(QColor(12, 34, 56));
        dialog->accept();
    });
    chooseFromCartMenu(wall, 0, "Set colour...");
    QCOMPARE(startedAt, QColor(198, 236, 255));
    QCOMPARE(colourCaption, QStringLiteral("Cart colour"));
    QCOMPARE(wall.cart(0).color, QColor(12, 34, 56));
    QVERIFY(wall.button(0)->styleSheet().contains(QStringLiteral("background-color: #0c2238;")));

    // Clear: back to the palette colour, nothing assigned.
    const int before = int(changed.size());
    chooseFromCartMenu(wall, 0, "Clear cart");
    QCOMPARE(changed.size(), before + 1);
    QCOMPARE(wall.cart(0).color, QColor(198, 236, 255));
    QVERIFY(wall.cart(0).path.isEmpty());
    QCOMPARE(wall.cart(0).durMs, 0);
    QCOMPARE(wall.button(0)->text(), QStringLiteral("1\n(empty)\n00:00"));
    QCOMPARE(compact(wall.toJson()), QByteArray("[]"));
}

void CartWallTest::cartsThatCannotPlay_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("logged");

    QTest::newRow("nothing assigned") << "" << "Cart 1: no file assigned";
    const QString gone = QStringLiteral("/nowhere/gone jingle.mp3");
    QTest::newRow("file gone") << gone << "Cart 1: file not found: " + gone;
    QTest::newRow("a folder") << "/tmp" << "Cart 1: file not found: /tmp";
}

void CartWallTest::cartsThatCannotPlay()
{
    QFETCH(QString, path);
    QFETCH(QString, logged);

    CartWall wall(5, 4);
    wall.fromJson({QJsonObject{{"slot", 0}, {"title", "Old ID"}, {"path", path}}});
    const QByteArray before = compact(wall.toJson());
    QSignalSpy log(&wall, &CartWall::logMessage);
    wall.button(0)->click();
    QCOMPARE(spyTexts(log), QStringList{logged});
    QCOMPARE(wall.cartPlayer()->playbackState(), QMediaPlayer::StoppedState);
    QVERIFY(wall.cartPlayer()->source().isEmpty());
    // The cart stays for the operator to give it a new file.
    QCOMPARE(compact(wall.toJson()), before);
}

void CartWallTest::firedCartIsHeardOnTheChosenOutput()
{
    QVERIFY(SoundServer::isAvailable());
    SoundServer::LoadedModule onAir({"module-null-sink", "sink_name=ov_onair_out",
                                     "sink_properties=device.description=OvOnAirCard"});
    QVERIFY(onAir.isLoaded());
    QMediaDevices devices;
    QTRY_VERIFY_WITH_TIMEOUT(!outputNamed("OvOnAirCard").isNull(), 10000);
    QSettings().setValue("audio/outputDevice", "OvOnAirCard");

    const QString broken = AudioFixtures::corrupt(m_folder + QStringLiteral("/broken.mp3"));
    CartWall wall(5, 4);
    wall.fromJson({QJsonObject{{"slot", 0}, {"title", "ID"}, {"path", m_longTone}},
                   QJsonObject{{"slot", 1}, {"title", "Broken"}, {"path", broken}}});
    QSignalSpy log(&wall, &CartWall::logMessage);

    wall.button(0)->click();
    QCOMPARE(spyTexts(log), QStringList{"Cart 1 fired: ID"});
    QCOMPARE(wall.cartPlayer()->device().description(), QStringLiteral("OvOnAirCard"));
    // A hang guard: a cart is under way within two seconds on two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(wall.cartPlayer()->position() > 300, 20000);

    SoundServer::MonitorRecorder onAirMonitor(QStringLiteral("ov_onair_out"));
    SoundServer::MonitorRecorder defaultMonitor;
    QVERIFY(onAirMonitor.start());
    QVERIFY(defaultMonitor.start());
    // Listened until the chosen output has been heard playing the cart for
    // a good while; the default output was listened to all that time.
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::windowsWithPeak(onAirMonitor.heardSoFar(), 0.4, 0.6) >= 60, 10000);
    QTest::qWait(200);
    const int heardOnAir = SoundServer::windowsWithPeak(onAirMonitor.stop(), 0.4, 0.6);
    const int heardOnDefault = SoundServer::windowsWithPeak(defaultMonitor.stop(), 0.05, 1.0);
    QVERIFY2(heardOnAir >= 60, qPrintable(QString::number(heardOnAir)));
    QCOMPARE(heardOnDefault, 0);

    // The length learnt from the player shows on the button.
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(wall.cart(0).durMs - 60000) < 1000, 10000);

    // Firing again starts over; a file that does not decode is logged.
    QTRY_VERIFY_WITH_TIMEOUT(wall.cartPlayer()->position() > 1500, 10000);
    wall.button(0)->click();
    QVERIFY(wall.cartPlayer()->position() < 1000);
    wall.button(1)->click();
    QTRY_VERIFY_WITH_TIMEOUT(spyTexts(log).last().startsWith("Cart 2: cannot play " + broken + ": "), 10000);
    QCOMPARE(wall.cartPlayer()->playbackState(), QMediaPlayer::StoppedState);
}

OV_TEST_MAIN(CartWallTest)
#include "tst_cartwall.moc"
