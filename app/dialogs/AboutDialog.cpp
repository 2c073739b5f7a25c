/*
 * Builds a fixed window from top to bottom in its constructor: logo or product name, version,
 * description, rights notice, links, encoder note and an OK button. The text rows come from one
 * label helper, the logo from a static scaling function that needs no dialog. Nothing is kept in
 * members; the labels and the button belong to the dialog through its layout.
 */
#include "AboutDialog.h"

#include "ProductIdentity.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const char* const aboutWebsiteAddress = "https://www.pellmora.com/";
const char* const productAddress = "https://www.pellmora.com/ondiravox/";

QLabel* centredLabel(const QString& text, Qt::TextFormat format)
{
    // Created without a parent: the dialog becomes the owner only when its layout takes the label,
    // so each result must be added to the layout.
    auto* label = new QLabel(text);
    label->setTextFormat(format);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent, const QString& logoPath)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Ondiravox"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 18);
    layout->setSpacing(6);

    auto* logo = centredLabel(QString(), Qt::PlainText);
    logo->setObjectName(QStringLiteral("logo"));
    const QPixmap image = scaledLogo(logoPath, devicePixelRatioF());
    if (image.isNull())
        logo->setText(ProductIdentity::name());
    else
        logo->setPixmap(image);
    layout->addWidget(logo);
    layout->addSpacing(8);

    layout->addWidget(
        centredLabel(QStringLiteral("<b>Version %1</b>").arg(ProductIdentity::version()), Qt::RichText));
    auto* description =
        centredLabel(QStringLiteral("Radio automation and playout, part of the Pellmora suite."), Qt::PlainText);
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addSpacing(10);

    layout->addWidget(centredLabel(QStringLiteral("Copyright \u00A9 Pellmora. All rights reserved."), Qt::PlainText));
    layout->addSpacing(8);

    auto* links = centredLabel(QStringLiteral("<a href=\"%1\">%1</a><br><a href=\"%2\">%2</a>")
                                   .arg(QString::fromLatin1(aboutWebsiteAddress), QString::fromLatin1(productAddress)),
                               Qt::RichText);
    links->setObjectName(QStringLiteral("links"));
    links->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Without this a click would only emit linkActivated, to which nothing here is connected.
    links->setOpenExternalLinks(true);
    layout->addWidget(links);
    layout->addSpacing(8);

    auto* ffmpegNote = centredLabel(
        QStringLiteral("<span style='color:palette(mid); font-size:small'>Uses FFmpeg under the LGPL v3. Its "
                       "licence and source details come with your system's ffmpeg package "
                       "(/usr/share/doc/ffmpeg).</span>"),
        Qt::RichText);
    ffmpegNote->setWordWrap(true);
    layout->addWidget(ffmpegNote);
    layout->addSpacing(12);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    ok->setMinimumWidth(80);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

QPixmap AboutDialog::scaledLogo(const QString& path, qreal devicePixelRatio)
{
    QPixmap logo(path);
    if (logo.isNull())
        return logo;
    // The box is in device pixels. At a ratio of 1.5 it is 600 x 105, and an 800 x 200 image fits
    // it as 420 x 105.
    const QSize box(int(std::lround(logoWidth * devicePixelRatio)), int(std::lround(logoHeight * devicePixelRatio)));
    QPixmap scaled = logo.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Makes those 420 x 105 pixels count as 280 x 70 device-independent ones; without it the label
    // would lay the logo out 1.5 times too large.
    scaled.setDevicePixelRatio(devicePixelRatio);
    return scaled;
}
