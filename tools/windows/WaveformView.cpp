/*
 * Draws the peaks of one audio file across the widget and tracks the mouse over it. Positions are
 * held in milliseconds and converted at the current width, so a resize needs no bookkeeping. The
 * setters only store state and ask for a repaint; paintEvent then draws everything from that
 * state. A press starts a drag, moves reshape the selection through setSelection, and the release
 * decides between selection and click and emits the one matching signal.
 */
#include "WaveformView.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

const QColor backgroundColor(24, 28, 34);
const QColor emptyTextColor(120, 128, 138);
const QColor selectionColor(70, 110, 160, 110);
const QColor centreLineColor(60, 68, 78);
const QColor columnColor(120, 200, 140);
const QColor playheadColor(240, 240, 240);

const QString emptyText = QStringLiteral("No audio loaded");

// Gap between a marker's line and its name.
constexpr int labelGap = 3;

}  // namespace

WaveformView::WaveformView(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(90);
    setCursor(Qt::IBeamCursor);
    setAutoFillBackground(false);
}

QSize WaveformView::sizeHint() const
{
    return {480, 110};
}

void WaveformView::setWaveform(const WaveformData& data)
{
    m_peaks = data.peaks;
    m_durationMs = data.durationMs;
    m_selStartMs = m_selEndMs = 0;
    m_playheadMs = -1;
    // Ends a drag still under way, since its press position belongs to the previous audio; the
    // coming release then emits nothing.
    m_dragging = false;
    update();
}

void WaveformView::clear()
{
    m_peaks.clear();
    m_durationMs = 0;
    m_markers.clear();
    m_selStartMs = m_selEndMs = 0;
    m_playheadMs = -1;
    m_dragging = false;
    update();
}

void WaveformView::setMarker(const QString& name, qint64 ms, const QColor& color)
{
    if (ms > 0)
        m_markers.insert(name, WaveformMarker{ms, color});
    else
        m_markers.remove(name);
    update();
}

void WaveformView::clearMarkers()
{
    m_markers.clear();
    update();
}

void WaveformView::setSelection(qint64 startMs, qint64 endMs)
{
    // Ordering the two ends here lets a drag run leftwards. They are not clamped here; the mouse
    // handlers pass positions msAtPixel has already clamped.
    m_selStartMs = std::min(startMs, endMs);
    m_selEndMs = std::max(startMs, endMs);
    update();
}

void WaveformView::clearSelection()
{
    m_selStartMs = m_selEndMs = 0;
    update();
}

void WaveformView::setPlayhead(qint64 ms)
{
    m_playheadMs = ms;
    update();
}

qint64 WaveformView::msAtPixel(int x) const
{
    const qint64 w = width();
    if (w <= 0 || m_durationMs <= 0)
        return 0;
    // At 480 pixels and 60000 ms, pixel 120 is 15000 ms. The product needs 64 bits: pixel 1000 of
    // a one-hour file gives 3,600,000,000, more than an int holds.
    return std::clamp<qint64>(qint64(x) * m_durationMs / w, 0, m_durationMs);
}

int WaveformView::pixelAtMs(qint64 ms) const
{
    if (m_durationMs <= 0)
        return 0;
    return int(qint64(width()) * ms / m_durationMs);
}

qint64 WaveformView::msAtEvent(const QMouseEvent* event) const
{
    // Truncated toward zero, so a drag beyond either edge reaches 0 or the end.
    return msAtPixel(int(event->position().x()));
}

// ------------------------------------------------------------------ mouse

void WaveformView::mousePressEvent(QMouseEvent* event)
{
    if (m_peaks.isEmpty())
        return;
    m_dragging = true;
    m_pressMs = msAtEvent(event);
    // Equal ends mean no selection, so the old band vanishes at the press, without a signal.
    m_selStartMs = m_selEndMs = m_pressMs;
    update();
}

void WaveformView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    setSelection(m_pressMs, msAtEvent(event));
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    const qint64 ms = msAtEvent(event);
    // The threshold is audio time, not pixels. With 4800 ms across 480 pixels, 3 pixels are 30 ms
    // and count as a click, 4 are 40 ms and select. With 60000 ms a single pixel is 125 ms and
    // already selects.
    if (std::abs(ms - m_pressMs) >= minimumSelectionMs) {
        setSelection(m_pressMs, ms);
        emit selectionChanged(m_selStartMs, m_selEndMs);
    } else {
        clearSelection();
        emit positionClicked(ms);
    }
}

// ------------------------------------------------------------------ paint

void WaveformView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), backgroundColor);

    if (m_peaks.isEmpty()) {
        painter.setPen(emptyTextColor);
        painter.drawText(rect(), Qt::AlignCenter, emptyText);
        return;
    }

    if (m_selStartMs < m_selEndMs) {
        const int x1 = pixelAtMs(m_selStartMs);
        // A short selection can start and end on the same pixel, as 15000 to 15040 ms does at 480
        // pixels for 60000 ms; it still gets a band one pixel wide.
        const int bandWidth = std::max(pixelAtMs(m_selEndMs) - x1, 1);
        painter.fillRect(QRect(x1, 0, bandWidth, h), selectionColor);
    }

    const int mid = h / 2;
    painter.setPen(centreLineColor);
    painter.drawLine(0, mid, w, mid);

    // Later drawing covers earlier: the columns go over the band, the markers over the columns,
    // and the playhead over all of them.
    paintColumns(painter, mid);
    paintMarkers(painter);

    if (m_playheadMs >= 0) {
        const int x = pixelAtMs(m_playheadMs);
        painter.setPen(QPen(playheadColor, 1, Qt::SolidLine));
        painter.drawLine(x, 0, x, h);
    }
}

// One column per pixel, picked (not merged) from the data: a wider widget
// repeats columns, a narrower one skips some.
void WaveformView::paintColumns(QPainter& painter, int mid)
{
    const int w = width();
    const qint64 count = m_peaks.size();
    const float amplitude = float(height() / 2 - 2);
    m_columnLines.resize(std::max(w, 0));
    const WaveformPeak* peaks = m_peaks.constData();
    for (int x = 0; x < w; ++x) {
        // Since x stays below w, the index stays below count: with 1000 peaks and 480 pixels the
        // last column reads peak 997. count is above 0 because paintEvent returns early without
        // peaks.
        const WaveformPeak& peak = peaks[qint64(x) * count / w];
        // Pixel rows grow downwards, hence the subtraction. At height 110 mid is 55 and amplitude
        // 53, so peaks of 0.5 and -0.5 draw from row 29 to row 81.
        m_columnLines[x] = QLine(x, mid - int(peak.max * amplitude), x, mid - int(peak.min * amplitude));
    }
    painter.setPen(columnColor);
    painter.drawLines(m_columnLines.constData(), int(m_columnLines.size()));
}

void WaveformView::paintMarkers(QPainter& painter)
{
    const int w = width();
    const int h = height();
    const QFontMetrics metrics = painter.fontMetrics();
    const int baseline = metrics.ascent() + 2;
    for (auto it = m_markers.cbegin(); it != m_markers.cend(); ++it) {
        const int x = pixelAtMs(it.value().ms);
        painter.setPen(QPen(it.value().color, 2, Qt::SolidLine));
        painter.drawLine(x, 0, x, h);
        const int textWidth = metrics.horizontalAdvance(it.key());
        // The name goes right of its line unless it would cross the right edge. At width 480, a 40
        // pixel name at x 460 would end at 503, so it starts at 417 instead.
        const int textX = x + labelGap + textWidth > w ? x - labelGap - textWidth : x + labelGap;
        painter.drawText(textX, baseline, it.key());
    }
}
