#pragma once

#include <QLabel>

// A label for a text the program does not choose (a title, a file name, a
// stream address): however long the text, the label asks for no more width
// than a few characters, so it can never make its window grow; what does
// not fit is elided at the right, each line on its own, and the whole text
// is then its tooltip. A text that must take one line (a tag, a file name)
// is given through OneLine::shown: its line breaks would be lines here.
//
// The rule a reader must know: the painting elides whatever text the label
// holds, and keeps the tooltip with it; ElidedLabel::setText also sets the
// tooltip at once (a text set through a plain QLabel pointer has it from its
// next painting on). Text and tooltip alike show the text as written, never
// as markup (PlainToolTip).
//
// A widget of the GUI thread, kept with the widgets both programs share.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    void setText(const QString& text);

    // The text as it is painted at the label's width now.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();
};
