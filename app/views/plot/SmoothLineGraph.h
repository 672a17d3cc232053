// A graph of the plot library with a smooth-line mode: in mode 1 the plain
// line (and the fill under it) follows a Bézier spline through the line's
// pixel points, in mode 2 a cubic with horizontal tangents at every point.
// Mode 0, the other line styles and channel fills draw exactly as the
// library's own graph.
#pragma once

#include <qcustomplot.h>

class SmoothLineGraph : public QCPGraph {
    Q_OBJECT
public:
    SmoothLineGraph(QCPAxis* keyAxis, QCPAxis* valueAxis);

    // 0 polyline, 1 Bézier spline, 2 midpoint cubic; takes effect at the next
    // replot.
    void setSmoothMode(int mode) { mSmoothMode = mode; }
    int smoothMode() const { return mSmoothMode; }

    // The closed fill area of one non-NaN segment of `lines` in the current
    // smooth mode: the curve through all line points, then down to the base
    // line under the segment's last point, along it to the base under its
    // first point and back up. Empty for a segment of fewer than two points.
    QPainterPath smoothFillPath(const QVector<QPointF>* lines, QCPDataRange segment) const;

protected:
    void drawFill(QCPPainter* painter, QVector<QPointF>* lines) const override;
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;

private:
    int mSmoothMode = 0;
};
