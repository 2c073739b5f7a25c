#pragma once

#include "WaveformData.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

// One named marker of a waveform view: a coloured line with its name.
struct WaveformMarker
{
    qint64 ms = 0;  // from the start of the file; always above 0
    QColor color;

    bool operator==(const WaveformMarker&) const = default;
};

// Shows a whole file as a waveform across its full width (no scrolling, no
// zoom), with a selection band, named markers and a playhead, and turns the
// mouse into positions: a drag becomes selectionChanged, a click
// positionClicked, both in milliseconds of audio.
//
// The one rule: a press and release less than 40 ms of audio apart are a
// click, anything wider a selection; neither signal is emitted before the
// release, and nothing the program sets (setSelection, clearSelection)
// emits either.
class WaveformView : public QWidget
{
    Q_OBJECT

public:
    // Pixels-to-audio threshold: releases at least this far from the press
    // make a selection.
    static constexpr qint64 minimumSelectionMs = 40;

    explicit WaveformView(QWidget* parent = nullptr);

    // Shows the data's columns and duration; clears the selection and hides
    // the playhead. The markers stay.
    void setWaveform(const WaveformData& data);
    // Back to "No audio loaded": no columns, no markers, no selection.
    void clear();

    // A position above 0 adds or moves the named marker (and sets its
    // colour); 0 or less removes it.
    void setMarker(const QString& name, qint64 ms, const QColor& color);
    void clearMarkers();
    QMap<QString, WaveformMarker> markers() const { return m_markers; }

    // The selection, ordered; it exists while start < end.
    void setSelection(qint64 startMs, qint64 endMs);
    void clearSelection();
    qint64 selectionStart() const { return m_selStartMs; }
    qint64 selectionEnd() const { return m_selEndMs; }

    // A negative position hides the playhead.
    void setPlayhead(qint64 ms);
    qint64 playhead() const { return m_playheadMs; }

    bool hasWaveform() const { return !m_peaks.isEmpty(); }
    qint64 durationMs() const { return m_durationMs; }
    qsizetype columnCount() const { return m_peaks.size(); }

    // The position under pixel x (clamped to the file) and the pixel of a
    // position, at the current width.
    qint64 msAtPixel(int x) const;
    int pixelAtMs(qint64 ms) const;

    QSize sizeHint() const override;

signals:
    void selectionChanged(qlonglong startMs, qlonglong endMs);
    void positionClicked(qlonglong ms);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 msAtEvent(const QMouseEvent* event) const;
    void paintColumns(QPainter& painter, int mid);
    void paintMarkers(QPainter& painter);

    QList<WaveformPeak> m_peaks;
    qint64 m_durationMs = 0;
    QMap<QString, WaveformMarker> m_markers;
    qint64 m_selStartMs = 0;
    qint64 m_selEndMs = 0;
    qint64 m_playheadMs = -1;
    bool m_dragging = false;
    qint64 m_pressMs = 0;
    // Reused by every paint: one line per pixel column.
    QList<QLine> m_columnLines;
};
