/*
 * Lays out a fixed grid of buttons with one cart behind each, held in two lists that share an
 * index. A click checks the cart's file and hands it to the wall's one player. Edits go from the
 * context menu, through a dialog where an answer is needed, to a method that changes the cart,
 * redraws its button and emits changed(). Lengths arrive later, from the scanner after an
 * assignment or from the player after a cart is fired, and both end in onLengthResolved, which
 * finds the carts by path.
 */
#include "CartWall.h"

#include "AudioPlayer.h"
#include "DeckOutputChoice.h"
#include "DurationScanner.h"
#include "OneLine.h"
#include "PlainToolTip.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QUrl>

#include <cmath>

namespace {

const QColor cartPalette[] = {QColor(198, 236, 255), QColor(255, 214, 214), QColor(210, 245, 210),
                              QColor(255, 244, 200), QColor(224, 224, 224)};

// A stored length past this (about 11.5 days) is not a cart's.
constexpr double longestStoredMs = 1.0e9;

// Gives "#rrggbb" without alpha, for the settings and the style sheet alike: QColor(198, 236, 255)
// becomes "#c6ecff".
QString colorText(const QColor& color)
{
    return color.name(QColor::HexRgb);
}

// A missing value or one that is not a number reads as 0, the unknown length. The limits are
// tested before the cast because converting a double that does not fit the integer type is
// undefined in C++.
qint64 storedLength(const QJsonValue& value)
{
    const double ms = value.toDouble(0.0);
    if (!std::isfinite(ms) || ms < 0.0 || ms > longestStoredMs)
        return 0;
    return qint64(ms);
}

}  // namespace

CartWall::CartWall(int columns, int rows, QWidget* parent)
    : QWidget(parent), columns(std::max(columns, 1)), rows(std::max(rows, 1))
{
    player = new AudioPlayer(this);
    connect(player, &AudioPlayer::durationChanged, this, &CartWall::onPlayerDuration);
    connect(player, &AudioPlayer::errorOccurred, this, &CartWall::onPlayerError);
    lengthScanner = new DurationScanner(this);
    connect(lengthScanner, &DurationScanner::resolved, this, &CartWall::onLengthResolved);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(2);

    // The parameters hide the members of the same name here, so this-> is needed to get the values
    // raised to at least 1. A raw width of 0 would divide by zero in the grid placement below.
    const int count = this->columns * this->rows;
    carts.resize(count);
    for (int i = 0; i < count; ++i) {
        carts[i].label = cartLabel(i);
        carts[i].color = paletteColor(i);
        auto* button = new QPushButton(this);
        button->setMinimumSize(72, 56);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        // A clicked cart keeps no focus: Space stays the station's pause key
        // rather than firing the cart once more.
        button->setFocusPolicy(Qt::NoFocus);
        // The tooltip is the cart's file path, shown as written.
        PlainToolTip::keep(button);
        connect(button, &QPushButton::clicked, this, [this, i] { onCartClicked(i); });
        connect(button, &QWidget::customContextMenuRequested, this, [this, i, button](const QPoint& pos) {
            menuIndex = i;
            showContextMenu(button->mapToGlobal(pos));
        });
        grid->addWidget(button, i / this->columns, i % this->columns);
        // The button must be in the list before updateButton(i) fetches it: isValidIndex looks
        // only at carts, which already has its full size.
        buttons << button;
        updateButton(i);
    }
}

QString CartWall::cartLabel(int index)
{
    if (index < 9)
        return QString::number(index + 1);
    return QString(QChar(u'A' + (index - 9)));
}

QColor CartWall::paletteColor(int index)
{
    const int entries = int(std::size(cartPalette));
    // In C++ the remainder keeps the sign of the left side, so the extra steps bring it back into
    // range: with 5 entries, -1 gives -1, then 4. Index 7 gives 2.
    return cartPalette[((index % entries) + entries) % entries];
}

QString CartWall::buttonText(const CartSlot& cart)
{
    QString length = QStringLiteral("00:00");
    if (cart.durMs >= 1) {
        // Rounded down to whole seconds: 205400 ms gives 205 s and "03:25". Minutes do not roll
        // over into hours, so 75 minutes show as "75:00".
        const qint64 seconds = cart.durMs / 1000;
        length = QStringLiteral("%1:%2")
                     .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                     .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    // The title is the second of three lines: its own line breaks would
    // push the length out of the button and make the wall grow.
    const QString title = cart.title.isEmpty() ? QStringLiteral("(empty)") : OneLine::shown(cart.title);
    // One arg call fills all three places in a single pass, so a "%3" inside a title is shown as
    // typed.
    return QStringLiteral("%1\n%2\n%3").arg(cart.label, title, length);
}

QString CartWall::buttonStyleSheet(const QColor& color)
{
    return QStringLiteral("QPushButton {"
                          "  background-color: %1;"
                          "  border: 1px solid #808080;"
                          "  text-align: left;"
                          "  padding: 3px;"
                          "  font-size: 10px;"
                          "  color: #202020;"
                          "}"
                          "QPushButton:pressed { background-color: #ffd54f; }")
        .arg(colorText(color));
}

void CartWall::updateButton(int index)
{
    if (!isValidIndex(index))
        return;
    QPushButton* button = buttons.at(index);
    button->setText(buttonText(carts.at(index)));
    button->setStyleSheet(buttonStyleSheet(carts.at(index).color));
    button->setToolTip(carts.at(index).path);
}

QJsonArray CartWall::toJson() const
{
    QJsonArray array;
    for (int i = 0; i < carts.size(); ++i) {
        const CartSlot& cart = carts.at(i);
        // Skipping carts without a file leaves gaps, so the position in the array is not the
        // cart's index; that is why the slot number is stored with each cart.
        if (cart.path.isEmpty())
            continue;
        QJsonObject object;
        object.insert(QStringLiteral("slot"), i);
        object.insert(QStringLiteral("title"), cart.title);
        object.insert(QStringLiteral("path"), cart.path);
        object.insert(QStringLiteral("dur"), double(cart.durMs));
        object.insert(QStringLiteral("color"), colorText(cart.color));
        array.append(object);
    }
    return array;
}

void CartWall::fromJson(const QJsonArray& array)
{
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        // An element that is not an object, or has no whole number as its slot, yields -1 and is
        // skipped. So is a slot this wall does not have, such as 12 on a wall of 12 carts.
        const int index = object.value(QStringLiteral("slot")).toInt(-1);
        if (!isValidIndex(index))
            continue;
        CartSlot& cart = carts[index];
        cart.title = object.value(QStringLiteral("title")).toString();
        cart.path = object.value(QStringLiteral("path")).toString();
        cart.durMs = storedLength(object.value(QStringLiteral("dur")));
        const QString color = object.value(QStringLiteral("color")).toString();
        if (!color.isEmpty())
            cart.color = QColor::fromString(color);
        // changed() is not emitted here, so restoring the carts does not ask the owner to save
        // them.
        updateButton(index);
    }
}

void CartWall::onCartClicked(int index)
{
    if (!isValidIndex(index))
        return;
    const CartSlot& cart = carts.at(index);
    if (cart.path.isEmpty()) {
        emit logMessage(QStringLiteral("Cart %1: no file assigned").arg(cart.label));
        return;
    }
    // Checked at each press, since a file can vanish after it was assigned. Both checks come
    // before player->stop(), so a press that cannot play leaves the running cart alone.
    if (!QFileInfo(cart.path).isFile()) {
        emit logMessage(QStringLiteral("Cart %1: file not found: %2").arg(cart.label, cart.path));
        return;
    }
    firedLabel = cart.label;
    player->stop();
    player->setDevice(deckOutputDevice());
    player->setSource(QUrl::fromLocalFile(cart.path));
    player->play();
    emit logMessage(QStringLiteral("Cart %1 fired: %2").arg(cart.label, cart.title));
}

void CartWall::showContextMenu(const QPoint& pos)
{
    if (menuIndex < 0)
        return;
    // Copied because the menu and the dialogs run event loops of their own, in which another menu
    // request could change menuIndex.
    const int index = menuIndex;
    QMenu menu(this);
    QAction* assign = menu.addAction(QStringLiteral("Assign audio file..."));
    QAction* rename = menu.addAction(QStringLiteral("Rename..."));
    QAction* colour = menu.addAction(QStringLiteral("Set colour..."));
    QAction* clear = menu.addAction(QStringLiteral("Clear cart"));
    QAction* chosen = menu.exec(pos);
    if (chosen == assign)
        chooseFileFor(index);
    else if (chosen == rename)
        askTitleFor(index);
    else if (chosen == colour)
        askColorFor(index);
    else if (chosen == clear)
        clearCart(index);
}

void CartWall::chooseFileFor(int index)
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Assign audio to cart ") + carts.at(index).label, QString(),
        QStringLiteral("Audio files (*.mp3 *.wav *.ogg *.flac *.m4a);;All files (*)"));
    if (!path.isEmpty())
        assignFile(index, path);
}

void CartWall::askTitleFor(int index)
{
    bool ok = false;
    const QString title = QInputDialog::getText(this, QStringLiteral("Rename cart"), QStringLiteral("Title:"),
                                                QLineEdit::Normal, carts.at(index).title, &ok);
    // The flag tells Cancel from an empty title, which is a valid answer: the button then reads
    // "(empty)" and the next file assigned supplies the title.
    if (ok)
        renameCart(index, title);
}

void CartWall::askColorFor(int index)
{
    const QColor color = QColorDialog::getColor(carts.at(index).color, this, QStringLiteral("Cart colour"));
    if (color.isValid())
        setCartColor(index, color);
}

void CartWall::assignFile(int index, const QString& path)
{
    if (!isValidIndex(index) || path.isEmpty())
        return;
    CartSlot& cart = carts[index];
    cart.path = path;
    if (cart.title.isEmpty())
        cart.title = QFileInfo(path).completeBaseName();
    // The length of the file the cart had no longer holds; the new one
    // arrives from the scanner.
    cart.durMs = 0;
    updateButton(index);
    lengthScanner->enqueue({path});
    emit changed();
}

void CartWall::renameCart(int index, const QString& title)
{
    if (!isValidIndex(index))
        return;
    carts[index].title = title;
    updateButton(index);
    emit changed();
}

void CartWall::setCartColor(int index, const QColor& color)
{
    if (!isValidIndex(index) || !color.isValid())
        return;
    carts[index].color = color;
    updateButton(index);
    emit changed();
}

void CartWall::clearCart(int index)
{
    if (!isValidIndex(index))
        return;
    // A new slot has no label and only the default colour, so both are set again from the index.
    // The player is not touched: a cart cleared while it plays is heard to its end.
    CartSlot cleared;
    cleared.label = cartLabel(index);
    cleared.color = paletteColor(index);
    carts[index] = cleared;
    updateButton(index);
    emit changed();
}

void CartWall::onLengthResolved(const QString& path, qlonglong ms)
{
    if (ms <= 0 || path.isEmpty())
        return;
    // Matching by path copes with an answer that comes after a cart was cleared or given another
    // file. Two carts with the same file both learn the length, yet changed() is emitted once. An
    // equal length is nothing new, so firing a cart whose length is already right causes no save.
    bool learnt = false;
    for (int i = 0; i < carts.size(); ++i) {
        if (carts.at(i).path == path && carts.at(i).durMs != ms) {
            carts[i].durMs = ms;
            updateButton(i);
            learnt = true;
        }
    }
    if (learnt)
        emit changed();
}

void CartWall::onPlayerDuration(qint64 ms)
{
    onLengthResolved(player->source().toLocalFile(), ms);
}

void CartWall::onPlayerError()
{
    // The path alone would not tell which cart failed, as two carts may hold the same file.
    emit logMessage(QStringLiteral("Cart %1: cannot play %2: %3")
                        .arg(firedLabel, player->source().toLocalFile(), player->errorString()));
}
