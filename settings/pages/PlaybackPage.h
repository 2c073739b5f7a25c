#pragma once

#include <QWidget>

class QComboBox;

// The "Playback" page: the on-air output device. The cart walls play on the
// main soundcard; the page shows that and offers no other choice.
class PlaybackPage : public QWidget
{
    Q_OBJECT

public:
    explicit PlaybackPage(QWidget* parent);

    void load();
    void save() const;

private:
    QComboBox* m_outputDevice = nullptr;
};
