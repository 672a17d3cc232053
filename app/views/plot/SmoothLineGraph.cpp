/*
 * Overrides the graph's fill and line drawing to use the smooth curves. drawFill() fills each
 * non-NaN segment with smoothFillPath(), and drawLinePlot() strokes the whole point list as one
 * spline or midpoint path. Everything else goes to QCPGraph unchanged.
 */
#include "app/views/plot/SmoothLineGraph.h"

#include "app/views/plot/SmoothCurve.h"

SmoothLineGraph::SmoothLineGraph(QCPAxis* keyAxis, QCPAxis* valueAxis) : QCPGraph(keyAxis, valueAxis) {}

QPainterPath SmoothLineGraph::smoothFillPath(const QVector<QPointF>* lines, QCPDataRange segment) const {
    if (segment.size() < 2) return QPainterPath();
    const QPointF first = lines->at(segment.begin());
    const QPointF baseFirst = getFillBasePoint(first);
    const QPointF baseLast = getFillBasePoint(lines->at(segment.end() - 1));
    QPainterPath path = smoothCurve(mSmoothMode, *lines);
    path.lineTo(baseLast);
    path.lineTo(baseFirst);
    path.lineTo(first);
    return path;
}

void SmoothLineGraph::drawFill(QCPPainter* painter, QVector<QPointF>* lines) const {
    // Modes of 0 or below and channel fills keep the library fill; modes above 2 reach
    // smoothCurve(), which falls back to a polyline.
    if (mSmoothMode <= 0 || mChannelFillGraph) {
        QCPGraph::drawFill(painter, lines);
        return;
    }
    if (mLineStyle == lsImpulse) return;
    if (painter->brush().style() == Qt::NoBrush || painter->brush().color().alpha() == 0) return;
    applyFillAntialiasingHint(painter);
    const QVector<QCPDataRange> segments = getNonNanSegments(lines, keyAxis()->orientation());
    for (const QCPDataRange& segment : segments) painter->drawPath(smoothFillPath(lines, segment));
}

void SmoothLineGraph::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const {
    // Only the plain line style is smoothed; step, impulse and other styles keep the library
    // drawing.
    if (mLineStyle != lsLine || (mSmoothMode != 1 && mSmoothMode != 2)) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    // An invisible pen draws nothing, so the path is not even built.
    if (painter->pen().style() == Qt::NoPen || painter->pen().color().alpha() == 0) return;
    applyDefaultAntialiasingHint(painter);
    // As the library does for its polylines on screen: a 1 px pen is drawn
    // cosmetic, which looks the same and is much faster.
    if (!painter->modes().testFlag(QCPPainter::pmVectorized) && qFuzzyCompare(painter->pen().widthF(), 1.0)) {
        QPen pen = painter->pen();
        pen.setWidth(0);
        painter->setPen(pen);
    }
    painter->drawPath(mSmoothMode == 1 ? smoothBezierPath(lines) : smoothMidpointPath(lines));
}
