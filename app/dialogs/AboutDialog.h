#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

// The About box: the logo, the version, a one-line description, the rights
// notice, the two web links and the note on the FFmpeg encoder.
//
// The rule a reader must know: the logo is scaled for the screen's device
// pixel ratio so it shows sharp on high-density screens; when it cannot be
// loaded the product name stands in its place.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int logoWidth = 400;  // device-independent pixels
    static constexpr int logoHeight = 70;

    // `logoPath` is the logo's resource; only tests point it elsewhere.
    explicit AboutDialog(QWidget* parent = nullptr, const QString& logoPath = QStringLiteral(":/logo.png"));

    // The image at `path` scaled smoothly to fit logoWidth x logoHeight at
    // `devicePixelRatio`, carrying that ratio; null when it cannot be loaded.
    static QPixmap scaledLogo(const QString& path, qreal devicePixelRatio);
};
