#pragma once

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;
class QTimer;

// The wide status panel at the top of the main window, painted like a
// vacuum-fluorescent display: a seven-segment clock with the date, the
// weather, just played / now playing / next up with a segmented progress bar
// and the elapsed and remaining time, a pair of PEAK meters and the caption.
//
// It shows only what its slots are told and animates its meters by itself
// every 55 ms: simulated meters while playing, or the real levels given to
// setMeterLevels once setUseRealMeter(true). It reads no settings and emits
// no signals. The item texts are kept as given and painted on one line each
// (line breaks and other control characters as blanks).
class VfdDisplay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int meterIntervalMs = 55;
    static constexpr int meterSegments = 18;

    explicit VfdDisplay(QWidget* parent = nullptr);

    QSize sizeHint() const override;

    QString timeText() const { return m_timeText; }
    QString dateText() const { return m_dateText; }
    QString weatherConditions() const { return m_weatherConditions; }
    QString weatherDetail() const { return m_weatherDetail; }
    QString weatherLocation() const { return m_weatherLocation; }
    QString justPlayedText() const { return m_justPlayedText; }
    QString nowPlayingText() const { return m_nowPlayingText; }
    QString nextUpText() const { return m_nextUpText; }
    QString elapsedText() const { return m_elapsedText; }
    QString remainingText() const { return m_remainingText; }
    double progress() const { return m_progress; }
    bool isPlaying() const { return m_playing; }
    bool useRealMeter() const { return m_useRealMeter; }
    double levelLeft() const { return m_levelL; }
    double levelRight() const { return m_levelR; }
    double peakLeft() const { return m_peakL; }
    double peakRight() const { return m_peakR; }

    // The number of lit segments a meter level gives (rounded half up).
    static int litSegments(double level);

    // The width of the item captions' box (just played, now playing, next
    // up) from x 466: it ends 8 px before the item texts at 570.
    static constexpr int itemCaptionWidth = 96;
    // The captions' font: the panel's caption font, closer set or smaller
    // when "NOW PLAYING" would run into the texts in the widget's font.
    QFont itemCaptionFont() const;

    // One step of the meter animation; the 55 ms timer calls it. Returns
    // whether it scheduled a repaint.
    bool stepMeters();

public slots:
    void setDateTime(const QDateTime& dt, bool clock24h);
    void setWeather(const QString& conditions, const QString& detail, const QString& location);
    void setJustPlayed(const QString& text);
    void setNowPlaying(const QString& text);
    void setNextUp(const QString& text);
    void setProgress(qlonglong positionMs, qlonglong durationMs);
    void setPlaying(bool playing);
    void setMeterLevels(double left, double right);
    void setUseRealMeter(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Band { Clock, Weather, Items, Meters };
    QRect band(Band which) const;
    void repaintMeters();
    int progressSegmentCount() const;
    // The progress bar's segments that are lit.
    int litProgressSegments() const;

    void drawGlowText(QPainter& p, const QRectF& rect, const QString& text, const QColor& colour,
                      const QFont& font, int alignment) const;
    void drawClock(QPainter& p, qreal h) const;
    void drawSegmentText(QPainter& p, qreal x, qreal y, const QString& text, qreal w, qreal height,
                         const QColor& colour) const;
    void drawSegment(QPainter& p, const QRectF& rect, qreal radiusFactor, bool lit, qreal t,
                     const QColor& colour) const;
    void drawWeather(QPainter& p, qreal h) const;
    void drawMeters(QPainter& p, const QRectF& area) const;
    void drawMeterBar(QPainter& p, qreal x, qreal base, qreal pitch, qreal width, double level,
                      double peak) const;
    void drawItems(QPainter& p, qreal h, qreal x1) const;
    void drawProgressBar(QPainter& p, qreal top, qreal bw) const;
    QFont boldFont(qreal pointSize) const;

    QString m_timeText = QStringLiteral("0:00:00");
    QString m_dateText;
    QString m_weatherConditions = QStringLiteral("--");
    QString m_weatherDetail;
    QString m_weatherLocation;
    QString m_justPlayedText = QStringLiteral("-");
    QString m_nowPlayingText = QStringLiteral("-");
    QString m_nextUpText = QStringLiteral("-");
    QString m_elapsedText = QStringLiteral("00:00");
    QString m_remainingText = QStringLiteral("-00:00");
    double m_progress = 0.0;
    bool m_playing = false;
    QTimer* m_meterTimer = nullptr;
    double m_levelL = 0.0;
    double m_levelR = 0.0;
    double m_peakL = 0.0;
    double m_peakR = 0.0;
    double m_targetL = 0.0;
    double m_targetR = 0.0;
    bool m_useRealMeter = false;
    QElapsedTimer m_sinceMeterPaint;
    bool m_meterReportWaiting = false;  // a level report not painted yet
};
