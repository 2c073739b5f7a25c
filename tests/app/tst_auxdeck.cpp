/*
 * Drives the AUX deck as an operator would, by clicking its buttons, dropping files and activating
 * rows, and reads the outcome from its list, status label, player and log signal. Tone files are
 * generated once for the whole run: short ones for a list that must play out, long ones for tests
 * that need a row still playing while they act. Settings are cleared before each test, so a test
 * that needs one writes it before it builds its deck. State that follows a click is compared at
 * once; what depends on audio moving forward is waited for under a guard time.
 */
#include "AudioFixtures.h"
#include "AudioPlayer.h"
#include "ModalDriver.h"
#include "SoundServer.h"
#include "SpyTexts.h"
#include "TestMain.h"
#include "carts/AuxDeck.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// A hang guard for what the deck plays: ten times the longest wait below on
// two cores busy with other work (three short rows played out, 4.5 s).
constexpr int playedGuardMs = 60000;

// Column `column` of every item, top to bottom.
QStringList column(const QTreeWidget* list, int column)
{
    QStringList cells;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        cells << list->topLevelItem(i)->text(column);
    return cells;
}

// The deck's button that shows this standard icon.
QToolButton* buttonWithIcon(const AuxDeck& deck, QStyle::StandardPixmap icon)
{
    // Buttons are told apart by their picture, so both icons are rendered at the same 16 x 16 size
    // and compared pixel by pixel. The deck's own style supplies the wanted icon, as another style
    // could draw it differently.
    const QImage wanted = deck.style()->standardIcon(icon).pixmap(16, 16).toImage();
    for (QToolButton* button : deck.findChildren<QToolButton*>()) {
        if (button->icon().pixmap(16, 16).toImage() == wanted)
            return button;
    }
    return nullptr;
}

}  // namespace

class AuxDeckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void buildsTheDeck();
    void listEditing();
    void playsItsListToTheEndOnTheChosenOutput();
    void nextPauseAndStop();
    void removingThePlayingItemLeavesItPlaying();

private:
    QString m_folder;
    QStringList m_files;      // 1.2 s each: a list played to its end
    QStringList m_longFiles;  // the same names, a minute each: a row still playing however long a test takes
};

// Runs once before the tests. A failed check here makes Qt Test skip them all, so none runs
// without a sound server or with a tone file that could not be made.
void AuxDeckTest::initTestCase()
{
    QVERIFY(SoundServer::isAvailable());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("aux"));
    for (const char* name : {"One.take.mp3", "Two.wav", "Three.ogg"}) {
        m_files << AudioFixtures::tone(m_folder + '/' + name, 330, 1.2, 0.3);
        QVERIFY(!m_files.last().isEmpty());
    }
    // A folder of its own keeps the long files from overwriting the short ones, whose names they
    // share.
    const QString longFolder = TestEnvironment::makeFolder(QStringLiteral("aux-long"));
    for (const char* name : {"One.take.mp3", "Two.wav", "Three.ogg"}) {
        m_longFiles << AudioFixtures::tone(longFolder + '/' + name, 330, 60.0, 0.3);
        QVERIFY(!m_longFiles.last().isEmpty());
    }
}

// Qt Test calls this before each test function, so a volume or output device stored by one test
// does not reach the deck of the next.
void AuxDeckTest::init()
{
    QSettings().clear();
}

void AuxDeckTest::buildsTheDeck()
{
    // Stored before the deck is built, because the slider is expected to stand at this value from
    // the start.
    QSettings().setValue("audio/defaultVolume", 65);
    AuxDeck deck;
    QCOMPARE(deck.title(), QStringLiteral("AUX Deck"));
    QCOMPARE(deck.player()->objectName(), QStringLiteral("auxPlayer"));
    QTreeWidget* list = deck.list();
    QCOMPARE(list->objectName(), QStringLiteral("auxList"));
    QCOMPARE(list->columnCount(), 3);
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("#"));
    QCOMPARE(list->headerItem()->text(1), QStringLiteral("Track Title"));
    QCOMPARE(list->headerItem()->text(2), QStringLiteral("Duration"));
    QVERIFY(!list->rootIsDecorated());
    QCOMPARE(list->columnWidth(0), 24);
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(list->dragDropMode(), QAbstractItemView::DropOnly);
    QCOMPARE(deck.statusLabel()->text(), QStringLiteral("-"));
    QCOMPARE(deck.statusLabel()->styleSheet(), QStringLiteral("color:#555; font-size:11px;"));

    // An empty tooltip marks the four transport buttons, and the loop below uses that to pick the
    // ones whose icon must be 24 x 24.
    const QList<std::pair<QStyle::StandardPixmap, QString>> buttons{
        {QStyle::SP_FileIcon, "Add files to the AUX deck"},
        {QStyle::SP_TrashIcon, "Remove the selected item"},
        {QStyle::SP_DialogResetButton, "Clear the AUX deck"},
        {QStyle::SP_MediaPlay, ""},
        {QStyle::SP_MediaSkipForward, ""},
        {QStyle::SP_MediaPause, ""},
        {QStyle::SP_MediaStop, ""}};
    for (const auto& [icon, tooltip] : buttons) {
        QToolButton* button = buttonWithIcon(deck, icon);
        QVERIFY2(button, qPrintable(QString::number(icon)));
        QCOMPARE(button->toolTip(), tooltip);
        if (tooltip.isEmpty())
            QCOMPARE(button->iconSize(), QSize(24, 24));
    }

    // The volume starts at the default volume and is the deck's own.
    QCOMPARE(deck.volumeSlider()->minimum(), 0);
    QCOMPARE(deck.volumeSlider()->maximum(), 100);
    QCOMPARE(deck.volumeSlider()->value(), 65);
    // The slider counts in percent and the player from 0 to 1, so 65 becomes 0.65.
    QCOMPARE(deck.player()->volume(), 0.65f);
    deck.volumeSlider()->setValue(35);
    QCOMPARE(deck.player()->volume(), 0.35f);
}

void AuxDeckTest::listEditing()
{
    AuxDeck deck;
    QTreeWidget* list = deck.list();

    // The chooser's paths are added in its order.
    QString caption;
    QStringList filters;
    // Registered before the click, since the chooser is modal and the click does not return until
    // it is closed. accept() is protected in QFileDialog, so it is invoked by name through the
    // meta-object.
    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* dialog) {
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->selectFile(m_files.at(0));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    buttonWithIcon(deck, QStyle::SP_FileIcon)->click();
    QCOMPARE(caption, QStringLiteral("Add to AUX deck"));
    QCOMPARE(filters, QStringList({"Audio (*.mp3 *.wav *.flac *.ogg *.oga *.m4a *.aac *.wma *.opus *.aiff)",
                                   "All files (*)"}));
    // An empty path adds no row: the numbering checked below runs 1 to 3 for the three real files.
    deck.addItem(QString());
    deck.addItem(m_files.at(1));

    // Files dropped on the list join it; anything else is refused.
    QMimeData mime;
    // One local file and one web address in the same drop: the drop is accepted, yet just the
    // local file becomes a row.
    mime.setUrls({QUrl::fromLocalFile(m_files.at(2)), QUrl(QStringLiteral("http://example.invalid/x.mp3"))});
    // Drag events go to the viewport, the widget of a scroll area that receives them, and the
    // enter event comes before the drop as in a real drag.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    QVERIFY(drop.isAccepted());
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Starts out as not accepted, so an accepted event could only come from the list's handling of
    // it.
    refused.setAccepted(false);
    QApplication::sendEvent(list->viewport(), &refused);
    QVERIFY(!refused.isAccepted());

    QCOMPARE(column(list, 0), QStringList({"1", "2", "3"}));
    // Only the last suffix is cut from the name, so One.take.mp3 is listed as One.take. The
    // lengths below are still unknown, as no row has been played.
    QCOMPARE(column(list, 1), QStringList({"One.take", "Two", "Three"}));
    QCOMPARE(column(list, 2), QStringList({"--:--", "--:--", "--:--"}));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(AuxDeck::itemPath(list->topLevelItem(i)), m_files.at(i));

    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    buttonWithIcon(deck, QStyle::SP_TrashIcon)->click();
    // Two rows that are not neighbours go in one click, and the row left over is renumbered from 2
    // to 1.
    QCOMPARE(column(list, 0), QStringList({"1"}));
    QCOMPARE(column(list, 1), QStringList({"Two"}));

    buttonWithIcon(deck, QStyle::SP_DialogResetButton)->click();
    QCOMPARE(list->topLevelItemCount(), 0);
    QCOMPARE(deck.statusLabel()->text(), QStringLiteral("-"));

    // A file name of several lines is one line of the list; the item keeps
    // the path as it is.
    const QString brokenName = QStringLiteral("/aux/Top\nof the\r\nhour.mp3");
    deck.addItem(brokenName);
    // Each line-break character becomes one space: the lone \n gives one, the \r\n pair gives two,
    // hence the double space before "hour".
    QCOMPARE(column(list, 1), QStringList({"Top of the  hour"}));
    QCOMPARE(AuxDeck::itemPath(list->topLevelItem(0)), brokenName);
}

void AuxDeckTest::playsItsListToTheEndOnTheChosenOutput()
{
    const QString nullOutput = SoundServer::nullOutput().description();
    QSettings().setValue("audio/outputDevice", nullOutput);
    AuxDeck deck;
    QSignalSpy log(&deck, &AuxDeck::logMessage);
    for (const QString& file : std::as_const(m_files))
        deck.addItem(file);

    buttonWithIcon(deck, QStyle::SP_MediaPlay)->click();
    // With no row chosen beforehand, play begins at the first. The row, label, device and state
    // are all set by the time the click returns, so nothing is waited for here.
    QCOMPARE(deck.list()->currentItem(), deck.list()->topLevelItem(0));
    QCOMPARE(deck.statusLabel()->text(), QStringLiteral("One.take"));
    QCOMPARE(deck.player()->device().description(), nullOutput);
    QCOMPARE(deck.player()->playbackState(), QMediaPlayer::PlayingState);

    // Each row logs once as it starts, so the third message shows that the deck moved on by itself
    // twice, after about 2.4 s of sound.
    QTRY_COMPARE_WITH_TIMEOUT(spyTexts(log), QStringList({"AUX: playing One.take", "AUX: playing Two",
                                                       "AUX: playing Three"}), playedGuardMs);
    // The last message marks the start of the third row, not its end, so the stop needs a wait of
    // its own.
    QTRY_COMPARE_WITH_TIMEOUT(deck.player()->playbackState(), QMediaPlayer::StoppedState, 40000);
    QCOMPARE(deck.statusLabel()->text(), QStringLiteral("-"));
    QCOMPARE(deck.list()->currentItem(), deck.list()->topLevelItem(2));
    // Playing a row fills in its length, in whole seconds: 1.2 s reads 00:01.
    QCOMPARE(column(deck.list(), 2), QStringList({"00:01", "00:01", "00:01"}));
    // Still three messages after the stop: the deck did not go round to the first row again.
    QCOMPARE(log.size(), 3);
}

void AuxDeckTest::nextPauseAndStop()
{
    AuxDeck deck;
    QSignalSpy log(&deck, &AuxDeck::logMessage);
    AudioPlayer* player = deck.player();

    // Nothing to play: play and pause do nothing.
    buttonWithIcon(deck, QStyle::SP_MediaPlay)->click();
    buttonWithIcon(deck, QStyle::SP_MediaPause)->click();
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(log.size(), 0);

    for (const QString& file : std::as_const(m_longFiles))
        deck.addItem(file);
    // Next with no current item plays the first.
    buttonWithIcon(deck, QStyle::SP_MediaSkipForward)->click();
    QCOMPARE(deck.list()->currentItem(), deck.list()->topLevelItem(0));
    // Lets the row get past its beginning; a resume that restarted it from zero would then fail
    // the position check below.
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 300, playedGuardMs);

    // Pause, then play resumes where it paused.
    buttonWithIcon(deck, QStyle::SP_MediaPause)->click();
    QCOMPARE(player->playbackState(), QMediaPlayer::PausedState);
    const qint64 pausedAt = player->position();
    buttonWithIcon(deck, QStyle::SP_MediaPlay)->click();
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    QVERIFY(player->position() >= pausedAt);
    QCOMPARE(log.size(), 1);  // resuming starts nothing new
    // Pause is a toggle: the first click pauses, the second plays on.
    buttonWithIcon(deck, QStyle::SP_MediaPause)->click();
    buttonWithIcon(deck, QStyle::SP_MediaPause)->click();
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);

    // Stop keeps the list and its current item; pause while stopped does nothing.
    buttonWithIcon(deck, QStyle::SP_MediaStop)->click();
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(deck.statusLabel()->text(), QStringLiteral("-"));
    QCOMPARE(deck.list()->currentItem(), deck.list()->topLevelItem(0));
    buttonWithIcon(deck, QStyle::SP_MediaPause)->click();
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);

    // Activating an item plays it; next on the last item stops.
    emit deck.list()->itemActivated(deck.list()->topLevelItem(2), 1);
    QCOMPARE(deck.statusLabel()->text(), QStringLiteral("Three"));
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    buttonWithIcon(deck, QStyle::SP_MediaSkipForward)->click();
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(deck.statusLabel()->text(), QStringLiteral("-"));
    // Resuming, stopping and running off the end of the list log nothing, so two starts leave two
    // messages.
    QCOMPARE(spyTexts(log), QStringList({"AUX: playing One.take", "AUX: playing Three"}));

    // Clear stops the player too.
    buttonWithIcon(deck, QStyle::SP_MediaPlay)->click();
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    // Called while a row is playing, so that the stopped state can only come from the clearing.
    deck.clearDeck();
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(deck.list()->topLevelItemCount(), 0);
}

void AuxDeckTest::removingThePlayingItemLeavesItPlaying()
{
    AuxDeck deck;
    for (const QString& file : std::as_const(m_longFiles))
        deck.addItem(file);
    // The middle row is played, so after its removal there is a row from either side of it that
    // could wrongly take its length. It is selected separately, because removal goes by selection
    // and not by what is playing.
    deck.playItem(deck.list()->topLevelItem(1));
    deck.list()->topLevelItem(1)->setSelected(true);
    deck.removeSelected();
    QCOMPARE(column(deck.list(), 1), QStringList({"One.take", "Three"}));
    QCOMPARE(deck.player()->playbackState(), QMediaPlayer::PlayingState);
    // The player keeps its source although no row stands for it any more, and the label still
    // names it.
    QCOMPARE(deck.player()->source(), QUrl::fromLocalFile(m_longFiles.at(1)));
    QCOMPARE(deck.statusLabel()->text(), QStringLiteral("Two"));
    // Its length, when it arrives, is written into no other item.
    QTRY_VERIFY_WITH_TIMEOUT(deck.player()->duration() > 0, 10000);
    // The duration is known to the player by now, so a length written by mistake would show in one
    // of these two cells.
    QCOMPARE(column(deck.list(), 2), QStringList({"--:--", "--:--"}));
}

OV_TEST_MAIN(AuxDeckTest)
#include "tst_auxdeck.moc"
