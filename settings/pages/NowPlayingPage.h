#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
struct Track;

// The "Now playing" page: the six settings of the now-playing file and a
// live preview of the line its format gives for an example track.
//
// The rule a reader must know: the preview runs the file's own formatter,
// so what it shows is exactly what would be written (cut, padded, with the
// time of the last refresh for %time% and %date%).
class NowPlayingPage : public QWidget
{
    Q_OBJECT

public:
    explicit NowPlayingPage(QWidget* parent);

    // A file path that holds a NUL character is not stored (a problem says so).
    void save(QStringList& problems) const;

    // The track the preview is made from.
    static Track exampleTrack();

private:
    void updatePreview();
    void browseFile();

    QCheckBox* m_enabled = nullptr;
    QLineEdit* m_path = nullptr;
    QLineEdit* m_format = nullptr;
    QSpinBox* m_maxLength = nullptr;
    QCheckBox* m_pad = nullptr;
    QLineEdit* m_whenStopped = nullptr;
    QLabel* m_preview = nullptr;
};
