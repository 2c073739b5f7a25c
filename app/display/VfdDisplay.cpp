/*
 * Paints a status panel in four columns and keeps the state they show. The setters store texts,
 * progress or meter levels and schedule a repaint, some of the whole widget, others of one column
 * given by band(). paintEvent then draws the frame and the columns that the dirty rectangle
 * touches, reading only stored state. A timer drives stepMeters, which shares the level and peak
 * fields with setMeterLevels: simulated levels are computed in the step, while real ones arrive
 * through the setter and only their peaks fall in the step.
 */
#include "VfdDisplay.h"

#include "OneLine.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QColor backgroundTop(0x06, 0x09, 0x0C);
const QColor backgroundBottom(0x0C, 0x11, 0x14);
const QColor borderColour(0x28, 0x3C, 0x42);
const QColor separatorColour(0x23, 0x37, 0x3C);
const QColor captionColour(0x3C, 0xD2, 0xC4);
const QColor amber(0xFF, 0x9E, 0x1E);
const QColor lightAmber(0xFF, 0xD6, 0x96);
const QColor unlitSegment(0x3C, 0x20, 0x06);
const QColor unlitMeterSegment(0x22, 0x1E, 0x14);
const QColor meterGreen(0x46, 0xD2, 0x78);
const QColor meterAmber(0xFF, 0x9E, 0x1E);
const QColor meterRed(0xEB, 0x42, 0x34);

// Taken off a held peak at each meter step. At 55 ms a step, a peak of 1.0 needs 84 steps, about
// 4.6 seconds, to reach zero.
constexpr double peakFall = 0.012;
// Well below 1/36, the level at which litSegments lights its first segment, so the animation
// repaints until no segment is lit and only then goes quiet.
constexpr double visibleThreshold = 0.001;

// Segment patterns of the digits 0 to 9, bit 6 = a (top) down to bit 0 = g (middle).
constexpr int digitPatterns[10] = {0x7E, 0x30, 0x6D, 0x79, 0x33, 0x5B, 0x5F, 0x70, 0x7F, 0x7B};

// Whole seconds are cut, not rounded, and a negative time counts as zero. Minutes do not roll over
// into hours: 59999 ms gives "00:59" and 3725000 ms gives "62:05".
QString minutesAndSeconds(const QString& sign, qint64 ms)
{
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    return QStringLiteral("%1%2:%3")
        .arg(sign)
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

double clampUnit(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

QPen linePen(const QColor& colour)
{
    QPen pen(colour, 1.0);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    return pen;
}

}  // namespace

VfdDisplay::VfdDisplay(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(132);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_meterTimer = new QTimer(this);
    m_meterTimer->setInterval(meterIntervalMs);
    connect(m_meterTimer, &QTimer::timeout, this, &VfdDisplay::stepMeters);
    // The timer runs for the life of the widget, playing or not. An idle step costs little,
    // because stepMeters then returns without scheduling a repaint.
    m_meterTimer->start();
}

QSize VfdDisplay::sizeHint() const
{
    return {940, 132};
}

int VfdDisplay::litSegments(double level)
{
    // Adding 0.5 before the floor rounds half up: a level of 0.5 gives 9 of the 18 segments, 0.03
    // gives floor(1.04) = 1 and 0.02 gives floor(0.86) = 0.
    return int(std::floor(clampUnit(level) * meterSegments + 0.5));
}

void VfdDisplay::setDateTime(const QDateTime& dt, bool clock24h)
{
    const QTime time = dt.time();
    int hour = time.hour();
    if (!clock24h) {
        // The remainder turns 13 into 1 but also 0 and 12 into 0, which is then shown as 12. The
        // hour is not padded, so the text has five or six digits and drawClock has to measure it.
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    m_timeText = QStringLiteral("%1:%2:%3")
                     .arg(hour)
                     .arg(time.minute(), 2, 10, QLatin1Char('0'))
                     .arg(time.second(), 2, 10, QLatin1Char('0'));
    m_dateText = dt.toString(QStringLiteral("ddd d MMM yyyy")).toUpper();
    update(band(Band::Clock));
}

void VfdDisplay::setWeather(const QString& conditions, const QString& detail, const QString& location)
{
    m_weatherConditions = conditions.toUpper();
    m_weatherDetail = detail.toUpper();
    m_weatherLocation = location.toUpper();
    update();
}

void VfdDisplay::setJustPlayed(const QString& text)
{
    m_justPlayedText = text;
    update();
}

void VfdDisplay::setNowPlaying(const QString& text)
{
    m_nowPlayingText = text;
    update();
}

void VfdDisplay::setNextUp(const QString& text)
{
    m_nextUpText = text;
    update();
}

void VfdDisplay::setProgress(qlonglong positionMs, qlonglong durationMs)
{
    // A negative position (a player still settling) counts as the start.
    const qint64 position = std::max<qint64>(positionMs, 0);
    // What the panel shows now must be read before the fields below are overwritten, or the
    // comparison at the end would find no change and nothing would repaint.
    const int litBefore = litProgressSegments();
    const QString elapsedBefore = m_elapsedText;
    const QString remainingBefore = m_remainingText;
    // An unknown duration (zero or negative) gives no progress instead of a division by zero. For
    // 65000 of 200000 ms the progress is 0.325 and the texts are "01:05" and "-02:15"; a position
    // past the end gives 1.0 and "-00:00".
    m_progress = durationMs >= 1 ? clampUnit(double(position) / double(durationMs)) : 0.0;
    m_elapsedText = minutesAndSeconds(QString(), position);
    m_remainingText = minutesAndSeconds(QStringLiteral("-"), durationMs - position);
    // Positions come ten times a second; what they show changes about once.
    if (litProgressSegments() != litBefore || m_elapsedText != elapsedBefore || m_remainingText != remainingBefore)
        update(band(Band::Items));
}

int VfdDisplay::progressSegmentCount() const
{
    // The same width as bw in drawItems; the two must change together. At a width of 940 it is
    // 261. Of that, 118 px are kept for the two time texts and the other 143 px hold one segment
    // per 8 px, here 17. The minimum of 10 also keeps the count from being zero where others
    // divide by it.
    const qreal bw = width() - 1 - 678;
    return std::max(10, int(0.125 * (bw - 118)));
}

int VfdDisplay::litProgressSegments() const
{
    const int count = progressSegmentCount();
    int lit = 0;
    for (int i = 0; i < count; ++i) {
        // This must stay the same test as in drawProgressBar, because setProgress relies on the
        // count to decide whether the bar would look different. With 17 segments and a progress of
        // 0.325, segments 0 to 5 are lit. At the very start one segment is lit already, and none
        // is while nothing plays.
        if (m_playing && m_progress >= double(i) / count)
            ++lit;
    }
    return lit;
}

void VfdDisplay::setPlaying(bool playing)
{
    m_playing = playing;
    update();
}

void VfdDisplay::setMeterLevels(double left, double right)
{
    m_levelL = clampUnit(left);
    m_levelR = clampUnit(right);
    // Peaks are only raised here; stepMeters lowers them, so the speed of their fall does not
    // depend on how often levels are reported.
    m_peakL = std::max(m_peakL, m_levelL);
    m_peakR = std::max(m_peakR, m_levelR);
    // The engine reports far more often than the eye needs: a report within
    // a meter interval of the last repaint is painted by the next step.
    if (m_sinceMeterPaint.isValid() && m_sinceMeterPaint.elapsed() < meterIntervalMs)
        m_meterReportWaiting = true;
    else
        repaintMeters();
}

void VfdDisplay::repaintMeters()
{
    // The flag and the clock are reset together: the pending report is covered by this repaint,
    // and the next interval is measured from it.
    m_meterReportWaiting = false;
    m_sinceMeterPaint.start();
    update(band(Band::Meters));
}

void VfdDisplay::setUseRealMeter(bool on)
{
    // Told again with every level report: only a change repaints.
    const bool changes = on != m_useRealMeter || (!on && (m_levelL != 0.0 || m_levelR != 0.0));
    m_useRealMeter = on;
    // The levels drop to zero at once, but the peaks are kept and sink in the following calls of
    // stepMeters.
    if (!on) {
        m_levelL = 0.0;
        m_levelR = 0.0;
    }
    if (changes)
        update(band(Band::Meters));
}

bool VfdDisplay::stepMeters()
{
    if (m_useRealMeter) {
        // Only the peaks fall here. While sound is reported the reports
        // repaint (one that came too soon after the last repaint is painted
        // here); once the levels are silent (playback stopped), the held
        // peaks repaint themselves until they are gone.
        const bool peaksShown = m_peakL > visibleThreshold || m_peakR > visibleThreshold;
        // peaksShown is taken before this fall, so the step that brings the last peak to zero
        // still repaints and clears it from the panel.
        m_peakL = std::max(0.0, m_peakL - peakFall);
        m_peakR = std::max(0.0, m_peakR - peakFall);
        const bool silent = m_levelL <= visibleThreshold && m_levelR <= visibleThreshold;
        if (!m_meterReportWaiting && (!silent || !peaksShown))
            return false;
        repaintMeters();
        return true;
    }

    QRandomGenerator* random = QRandomGenerator::global();
    if (m_playing) {
        // Each channel has a 22 in 100 chance per step of a new target between 0.35 and 0.97, so a
        // target lasts about 250 ms on average and the two bars move independently.
        if (random->bounded(100) < 22)
            m_targetL = 0.35 + 0.62 * random->generateDouble();
        if (random->bounded(100) < 22)
            m_targetR = 0.35 + 0.62 * random->generateDouble();
        // The level covers 35 percent of the way to its target, plus a jitter of up to 0.05 either
        // way. From 0.4 towards 0.9 it lands between 0.525 and 0.625.
        m_levelL += (m_targetL - m_levelL) * 0.35 + (random->generateDouble() * 0.1 - 0.05);
        m_levelR += (m_targetR - m_levelR) * 0.35 + (random->generateDouble() * 0.1 - 0.05);
    } else {
        m_targetL = 0.0;
        m_targetR = 0.0;
        // Without playback the levels shrink by a fifth per step. From 1.0 they are under the
        // visible threshold after 31 steps, about 1.7 seconds, so the slower peaks are usually
        // what keeps the animation going.
        m_levelL *= 0.8;
        m_levelR *= 0.8;
    }
    // The jitter can carry a level above 1 or below 0, so it is clamped before the peaks are
    // compared with it.
    m_levelL = clampUnit(m_levelL);
    m_levelR = clampUnit(m_levelR);
    m_peakL = m_levelL > m_peakL ? m_levelL : std::max(0.0, m_peakL - peakFall);
    m_peakR = m_levelR > m_peakR ? m_levelR : std::max(0.0, m_peakR - peakFall);

    const bool visible = m_levelL > visibleThreshold || m_levelR > visibleThreshold
                         || m_peakL > visibleThreshold || m_peakR > visibleThreshold;
    if (m_playing || visible) {
        update(band(Band::Meters));
        return true;
    }
    return false;
}

QFont VfdDisplay::itemCaptionFont() const
{
    // boldFont sets a point size, so pointSizeF() below is a real size, not the -1 that Qt returns
    // for a font sized in pixels.
    QFont caption = boldFont(8);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    // Letters a little closer, then a little smaller, until the widest
    // caption fits its box (which ends a clear gap before the texts).
    const QString widest = QStringLiteral("NOW PLAYING");
    const qreal room = itemCaptionWidth;
    for (qreal spacing = 1.4; spacing > 0.0 && QFontMetricsF(caption).horizontalAdvance(widest) > room; spacing -= 0.2)
        caption.setLetterSpacing(QFont::AbsoluteSpacing, std::max(spacing - 0.2, 0.0));
    // The lower limit of 5 points ends the loop even if the caption still does not fit;
    // drawGlowText then lets it run past its box.
    while (QFontMetricsF(caption).horizontalAdvance(widest) > room && caption.pointSizeF() > 5.0)
        caption.setPointSizeF(caption.pointSizeF() - 0.25);
    return caption;
}

QFont VfdDisplay::boldFont(qreal pointSize) const
{
    // Only weight and size are replaced, so the family follows the font set on the widget.
    QFont result = font();
    result.setWeight(QFont::Bold);
    result.setPointSizeF(pointSize);
    return result;
}

void VfdDisplay::drawGlowText(QPainter& p, const QRectF& rect, const QString& text, const QColor& colour,
                              const QFont& font, int alignment) const
{
    // The fixed text boxes were laid out for narrower fonts: a caption that
    // runs past its box is drawn whole rather than cut.
    if (!(alignment & Qt::TextWordWrap))
        alignment |= Qt::TextDontClip;
    // The text is drawn twice: first a translucent copy shifted by 0.6 px as the glow, then the
    // solid text over it. The painter keeps this font and pen afterwards, so later drawing has to
    // set its own.
    p.setFont(font);
    p.setPen(withAlpha(colour, 70));
    p.drawText(rect.translated(0.6, 0.6), alignment, text);
    p.setPen(colour);
    p.drawText(rect, alignment, text);
}

// The columns of the panel, between its separators: what changes often
// (the meters, the progress) repaints its own column only.
QRect VfdDisplay::band(Band which) const
{
    // Neighbouring columns share the pixel column of their separator, so a repaint of either side
    // includes it. At a width of 940 the columns span 0 to 250, 250 to 460, 460 to 839 and 839 to
    // 939. These numbers must match the separators drawn in paintEvent.
    const int x1 = width() - 1;
    switch (which) {
    case Band::Clock:
        return QRect(0, 0, 251, height());
    case Band::Weather:
        return QRect(250, 0, 211, height());
    case Band::Items:
        return QRect(460, 0, x1 - 100 - 460 + 1, height());
    case Band::Meters:
        break;
    }
    return QRect(x1 - 100, 0, width() - (x1 - 100), height());
}

void VfdDisplay::paintEvent(QPaintEvent* event)
{
    // This is the bounding rectangle of all pending updates. It only serves to skip columns it
    // does not touch: a clock update ends at x 250 and so leaves out the items and the meters. The
    // painter itself is clipped to the region being repainted.
    const QRect dirty = event->rect();
    const auto shows = [&](Band which) { return dirty.intersects(band(which)); };
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const qreal w = width();
    const qreal h = height() - 2;
    const qreal x1 = w - 1;
    const int leftMiddle = Qt::AlignLeft | Qt::AlignVCenter;

    QLinearGradient gradient(QPointF(1, 1), QPointF(1, h + 1));
    gradient.setColorAt(0, backgroundTop);
    gradient.setColorAt(1, backgroundBottom);
    p.setPen(linePen(borderColour));
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(1, 1, w - 2, height() - 2), 8, 8);
    p.setBrush(Qt::NoBrush);

    QFont captionFont = boldFont(8);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);

    if (shows(Band::Clock)) {
        drawGlowText(p, QRectF(14, 10, 200, 12), QStringLiteral("TIME"), captionColour, captionFont, leftMiddle);
        drawClock(p, h);
        drawGlowText(p, QRectF(14, h - 24, 224, 14), m_dateText, lightAmber, boldFont(8.5), leftMiddle);
    }

    // The pen is set anew before each separator because the columns change it: texts leave their
    // own colour behind, and segments leave no pen at all.
    p.setPen(linePen(separatorColour));
    p.drawLine(QPointF(250, 12), QPointF(250, h - 8));

    if (shows(Band::Weather)) {
        drawGlowText(p, QRectF(264, 10, 184, 12), QStringLiteral("WEATHER"), captionColour, captionFont, leftMiddle);
        drawWeather(p, h);
    }

    p.setPen(linePen(separatorColour));
    p.drawLine(QPointF(460, 12), QPointF(460, h - 8));

    if (shows(Band::Meters))
        drawMeters(p, QRectF(x1 - 92, 10, 84, h - 20));

    p.setPen(linePen(separatorColour));
    p.drawLine(QPointF(x1 - 100, 12), QPointF(x1 - 100, h - 8));

    if (shows(Band::Items))
        drawItems(p, h, x1);
}

void VfdDisplay::drawClock(QPainter& p, qreal h) const
{
    qreal digitHeight = h - 54;
    qreal digitWidth = 0.6 * digitHeight;
    const int colons = int(m_timeText.count(QLatin1Char(':')));
    const int digits = int(m_timeText.size()) - colons;
    // The factors repeat the advances of drawSegmentText: 1 + 0.35 widths for a digit and 0.45 +
    // 0.35 for a colon. At a height of 132 the digits start 76 high and 45.6 wide, so "12:34:56"
    // needs 442 px and shrinks to a height of about 38.5. "9:34:56" needs 381 px and stays larger,
    // at about 44.7.
    const qreal needed = digits * 1.35 * digitWidth + colons * 0.8 * digitWidth;
    if (needed > 224) {
        const qreal scale = 224 / needed;
        digitHeight *= scale;
        digitWidth *= scale;
    }
    drawSegmentText(p, 14, 28, m_timeText, digitWidth, digitHeight, amber);
}

void VfdDisplay::drawSegmentText(QPainter& p, qreal x, qreal y, const QString& text, qreal w, qreal height,
                                 const QColor& colour) const
{
    // Every measure follows from the digit's width: t is the thickness of a segment. Three
    // horizontal segments and two vertical ones of length v make up the full height.
    const qreal t = 0.17 * w;
    const qreal gap = 0.35 * w;
    const qreal v = (height - 3 * t) / 2;
    p.setPen(Qt::NoPen);
    for (const QChar c : text) {
        if (c == QLatin1Char(':')) {
            const qreal radius = 0.7 * t;
            p.setBrush(colour);
            p.drawEllipse(QPointF(x + 0.225 * w, y + 0.35 * height), radius, radius);
            p.drawEllipse(QPointF(x + 0.225 * w, y + 0.68 * height), radius, radius);
            x += 0.45 * w + gap;
            continue;
        }
        // isDigit() also accepts digits of other scripts, so the limit to ASCII keeps the table
        // index between 0 and 9. Any other character gets pattern 0: all seven segments unlit,
        // with the usual advance.
        const int pattern = c.isDigit() && c.unicode() < 128 ? digitPatterns[c.unicode() - '0'] : 0;
        const struct
        {
            QRectF rect;
            qreal radiusFactor;
        } segments[7] = {
            {{x + t, y, w - 2 * t, t}, 0.35},                  // a
            {{x + w - t, y + t, t, v}, 0.5},                   // b
            {{x + w - t, y + 2 * t + v, t, v}, 0.5},           // c
            {{x + t, y + height - t, w - 2 * t, t}, 0.35},     // d
            {{x, y + 2 * t + v, t, v}, 0.5},                   // e
            {{x, y + t, t, v}, 0.5},                           // f
            {{x + t, y + t + v, w - 2 * t, t}, 0.35},          // g
        };
        for (int i = 0; i < 7; ++i) {
            // The array runs from a to g while a is the highest bit, so segment i is tested with
            // bit 6 - i. Reordering the array would break the digits.
            const bool lit = pattern & (1 << (6 - i));
            drawSegment(p, segments[i].rect, segments[i].radiusFactor, lit, t, colour);
        }
        x += w + gap;
    }
}

void VfdDisplay::drawSegment(QPainter& p, const QRectF& rect, qreal radiusFactor, bool lit, qreal t,
                             const QColor& colour) const
{
    const qreal radius = std::min(rect.width(), rect.height()) * radiusFactor;
    if (lit) {
        // The glow is the segment grown by half its thickness on each side. It is painted first so
        // that the solid segment lies on top; the caller has already switched the pen off, so
        // neither gets an outline.
        const QRectF glow = rect.adjusted(-t / 2, -t / 2, t / 2, t / 2);
        const qreal glowRadius = std::min(glow.width(), glow.height()) * radiusFactor;
        p.setBrush(withAlpha(colour, 55));
        p.drawRoundedRect(glow, glowRadius, glowRadius);
        p.setBrush(colour);
    } else {
        p.setBrush(unlitSegment);
    }
    p.drawRoundedRect(rect, radius, radius);
}

void VfdDisplay::drawWeather(QPainter& p, qreal h) const
{
    const QString conditions = m_weatherConditions.isEmpty() ? QStringLiteral("--") : m_weatherConditions;
    drawGlowText(p, QRectF(264, 26, 184, 28), conditions, amber, boldFont(14),
                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
    // Without conditions the detail and the location are left out too, even if they were set, and
    // only "--" is shown.
    if (m_weatherConditions.isEmpty())
        return;
    const QFont small = boldFont(7.5);
    drawGlowText(p, QRectF(264, 55, 184, 14), m_weatherDetail, lightAmber, small, Qt::AlignLeft | Qt::AlignVCenter);
    drawGlowText(p, QRectF(264, h - 24, 184, 14), m_weatherLocation, captionColour, small,
                 Qt::AlignLeft | Qt::AlignVCenter);
}

void VfdDisplay::drawMeters(QPainter& p, const QRectF& area) const
{
    QFont peakFont = boldFont(7.5);
    peakFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    drawGlowText(p, QRectF(area.x(), area.y(), area.width(), 11), QStringLiteral("PEAK"), captionColour, peakFont,
                 Qt::AlignHCenter | Qt::AlignVCenter);

    const qreal barWidth = (area.width() - 8) / 2;
    const qreal leftX = area.x();
    const qreal rightX = area.x() + barWidth + 8;
    const qreal base = area.y() + area.height() - 13;
    // The space between the caption and the channel letters is split evenly. At a height of 132
    // the base is at 107 and the top at 25, which makes 82 / 18, about 4.6 px per segment.
    const qreal pitch = (base - (area.y() + 15)) / meterSegments;
    drawMeterBar(p, leftX, base, pitch, barWidth, m_levelL, m_peakL);
    drawMeterBar(p, rightX, base, pitch, barWidth, m_levelR, m_peakR);

    const QFont channelFont = boldFont(7);
    drawGlowText(p, QRectF(leftX, base + 1, barWidth, 12), QStringLiteral("L"), captionColour, channelFont,
                 Qt::AlignHCenter | Qt::AlignVCenter);
    drawGlowText(p, QRectF(rightX, base + 1, barWidth, 12), QStringLiteral("R"), captionColour, channelFont,
                 Qt::AlignHCenter | Qt::AlignVCenter);
}

void VfdDisplay::drawMeterBar(QPainter& p, qreal x, qreal base, qreal pitch, qreal width, double level,
                              double peak) const
{
    const int count = litSegments(level);
    const int peakIndex = litSegments(peak);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < meterSegments; ++i) {
        // Beside the bar, the topmost segment of the peak is lit alone. Level 0.5 and peak 0.8
        // light segments 0 to 8 and segment 13. A peak of zero gives index -1, which matches none,
        // and a peak below the level disappears inside the bar.
        const bool lit = i < count || i == peakIndex - 1;
        const double share = double(i) / meterSegments;
        QColor colour = unlitMeterSegment;
        // The colour depends on a segment's place, not on the level: of the 18, segments 0 to 11
        // are green, 12 to 15 amber, and 16 and 17 red.
        if (lit)
            colour = share > 0.85 ? meterRed : share > 0.62 ? meterAmber : meterGreen;
        p.setBrush(colour);
        p.drawRect(QRectF(x, base - (i + 1) * pitch, width, pitch - 1.5));
    }
}

void VfdDisplay::drawItems(QPainter& p, qreal h, qreal x1) const
{
    // The three rows take 28, 44 and 28 percent of the height, so together they fill it exactly.
    // The middle row's text box is 10 px shorter to leave room for the progress bar, which starts
    // 8 px above the last row.
    const qreal hi = 0.28 * (h - 12);
    const qreal yn = hi + 8;
    const qreal hn = 0.44 * (h - 12);
    const qreal yx = yn + hn;
    const qreal bw = x1 - 678;
    const int leftMiddle = Qt::AlignLeft | Qt::AlignVCenter;

    const QFont captionFont = itemCaptionFont();
    const QFont itemFont = boldFont(11);
    const QFont nowFont = boldFont(14);
    const QFont smallFont = boldFont(7.5);
    // Each item is one line in its own band: a text's line breaks would
    // draw it over the captions and items above and below.
    const auto elided = [bw](const QString& text, const QFont& font) {
        const QString shown = text.isEmpty() ? QStringLiteral("-") : OneLine::shown(text);
        // The font must be the one the text is drawn with, or the measured width is wrong. Since
        // drawGlowText does not clip, an uncut title would run on over the separator and into the
        // meters.
        return QFontMetricsF(font).elidedText(shown, Qt::ElideRight, qreal(int(bw)));
    };

    drawGlowText(p, QRectF(466, 8, itemCaptionWidth, hi), QStringLiteral("JUST PLAYED"), captionColour, captionFont, leftMiddle);
    drawGlowText(p, QRectF(570, 8, bw, hi), elided(m_justPlayedText, itemFont), lightAmber, itemFont, leftMiddle);

    drawGlowText(p, QRectF(466, yn, itemCaptionWidth, hn - 10), QStringLiteral("NOW PLAYING"), captionColour, captionFont,
                 leftMiddle);
    drawGlowText(p, QRectF(570, yn, bw, hn - 10), elided(m_nowPlayingText, nowFont), amber, nowFont, leftMiddle);

    drawProgressBar(p, yx - 8, bw);
    drawGlowText(p, QRectF(578 + bw - 118, yx - 13, 56, 17), m_elapsedText, captionColour, smallFont, leftMiddle);
    drawGlowText(p, QRectF(630 + bw - 118, yx - 13, 58, 17), m_remainingText, captionColour, smallFont, leftMiddle);

    drawGlowText(p, QRectF(466, yx, itemCaptionWidth, hi), QStringLiteral("NEXT UP"), captionColour, captionFont, leftMiddle);
    drawGlowText(p, QRectF(570, yx, bw, hi), elided(m_nextUpText, itemFont), lightAmber, itemFont, leftMiddle);

    drawGlowText(p, QRectF(466, h - 12, 140, 12), QStringLiteral("ONDIRAVOX"), captionColour, smallFont, leftMiddle);
}

void VfdDisplay::drawProgressBar(QPainter& p, qreal top, qreal bw) const
{
    const int count = progressSegmentCount();
    // The rounded-down count is stretched over the full 143 px, so at a width of 940 the pitch is
    // about 8.4 px, with 2 px of it left as a gap. The bar area ends at x 714, just before the
    // elapsed time at 721.
    const qreal pitch = (bw - 118) / count;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const bool lit = m_playing && m_progress >= double(i) / count;
        p.setBrush(lit ? amber : unlitSegment);
        p.drawRect(QRectF(571 + i * pitch, top, pitch - 2, 7));
    }
}
