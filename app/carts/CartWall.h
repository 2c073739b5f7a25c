#pragma once

#include "CartSlot.h"

#include <QJsonArray>
#include <QList>
#include <QWidget>

class AudioPlayer;
class DurationScanner;
class QPoint;
class QPushButton;

// A grid of cart buttons, each firing one short audio file (a jingle, a
// bed, a sound effect) on the wall's own player, outside the audio engine:
// carts are not crossfaded, not in the play history and not in the internal
// mix. The context menu of a button assigns, renames, colours and clears its
// cart; toJson / fromJson carry the carts to and from the settings, which the
// main window writes.
//
// The one rule: a wall plays one cart at a time. Firing a cart cuts the one
// that plays, and a cart whose file is missing plays nothing and stays as it
// is, so the operator can give it a new file.
class CartWall : public QWidget
{
    Q_OBJECT

public:
    CartWall(int columns, int rows, QWidget* parent = nullptr);

    // "1" to "9" for carts 0 to 8, then "A", "B", ... from cart 9 on.
    static QString cartLabel(int index);
    // The colour a cart starts with and returns to when cleared.
    static QColor paletteColor(int index);
    // The three lines of a cart button: label, title, length.
    static QString buttonText(const CartSlot& cart);
    static QString buttonStyleSheet(const QColor& color);

    int columnCount() const { return columns; }
    int rowCount() const { return rows; }
    int cartCount() const { return int(carts.size()); }
    CartSlot cart(int index) const { return carts.value(index); }
    QPushButton* button(int index) const { return buttons.value(index); }
    AudioPlayer* cartPlayer() const { return player; }

    // The carts that have a file, in index order, as a JSON array.
    QJsonArray toJson() const;
    // Restores the carts named in the array; the others keep their state.
    void fromJson(const QJsonArray& array);

    // What the context menu's entries do once their dialog has answered.
    void assignFile(int index, const QString& path);
    void renameCart(int index, const QString& title);
    void setCartColor(int index, const QColor& color);
    void clearCart(int index);

    void updateButton(int index);

signals:
    void logMessage(const QString& text);
    // A cart was assigned, renamed, coloured, cleared or learnt its length:
    // the owner saves the walls.
    void changed();

public slots:
    void onCartClicked(int index);

private slots:
    void showContextMenu(const QPoint& pos);

private:
    void chooseFileFor(int index);
    void askTitleFor(int index);
    void askColorFor(int index);
    void onLengthResolved(const QString& path, qlonglong ms);
    void onPlayerDuration(qint64 ms);
    void onPlayerError();
    bool isValidIndex(int index) const { return index >= 0 && index < carts.size(); }

    int columns = 0;
    int rows = 0;
    QList<CartSlot> carts;
    QList<QPushButton*> buttons;
    AudioPlayer* player = nullptr;
    int menuIndex = -1;
    // The label of the cart last fired, for the errors its player reports.
    QString firedLabel;
    DurationScanner* lengthScanner = nullptr;
};
