#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

// "Render playlist": the format, MP3 bit rate and crossfade of a render of
// the viewed playlist to one file, with its progress and outcome.
//
// The one rule: the dialog renders nothing itself. "Render..." emits
// renderRequested and the main window does the work on the dialog's
// controls; while it works (setRendering(true)) the dialog cannot be
// closed, because the render runs inside its event loop.
class RenderDialog : public QDialog
{
    Q_OBJECT

public:
    // mp3Available: whether "MP3" is offered (an MP3 encoder was found).
    // crossfadeMs: the crossfade field's start value.
    RenderDialog(bool mp3Available, int crossfadeMs, QWidget* parent = nullptr);

    // The chosen format: "mp3" or "wav".
    QString formatExtension() const;
    // The bit rate box's text as a whole number, 0 when it is not one.
    int bitrateKbps() const;
    int crossfadeMs() const;

    // Disables "Render..." and holds the dialog open while a render runs.
    void setRendering(bool rendering);
    bool isRendering() const { return m_rendering; }
    void setStatus(const QString& text);

    QComboBox* formatCombo() const { return m_formatCombo; }
    QComboBox* bitrateCombo() const { return m_bitrateCombo; }
    QSpinBox* crossfadeSpin() const { return m_crossfadeSpin; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QPushButton* renderButton() const { return m_renderButton; }
    QPushButton* closeButton() const { return m_closeButton; }

public slots:
    // The bit rate applies to MP3 only.
    void onRenderFormatChanged();
    // A render's progress: the bar takes the percent, the label the text.
    void onRenderProgress(int percent, const QString& what);
    void reject() override;

signals:
    void renderRequested();

private:
    void buildWidgets(bool mp3Available, int crossfadeMs);

    QComboBox* m_formatCombo = nullptr;
    QComboBox* m_bitrateCombo = nullptr;
    QSpinBox* m_crossfadeSpin = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_renderButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    bool m_rendering = false;
};
