#pragma once

#include <QObject>

// Tells whether the mouse press that a view is handling now is the second
// press of a double-click. An item view turns that press into an ordinary
// press when the item under it changed after the first click (the first
// click removed its row, say), and then reports a second click: a watch on
// the view's viewport lets the click handler see through that.
class DoubleClickWatch : public QObject
{
    Q_OBJECT

public:
    explicit DoubleClickWatch(QWidget* viewport);

    bool pressIsDoubleClick() const { return m_doubleClick; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_doubleClick = false;
};
