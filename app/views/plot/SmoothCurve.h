// Curves through the pixel points of a graph's line: a cubic Bézier spline
// with continuous first and second derivatives (natural ends), and a cubic
// that leaves and enters every point horizontally.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QVector>
#include <vector>

// Solution of the n x n system with main diagonal 2, 4, ..., 4, 3.5 and 1 on
// both neighbouring diagonals, for the right-hand side rhs[0..n-1]. Empty
// for n <= 0.
std::vector<double> solveTridiagonal(const double* rhs, int n);

// Appends the two control points of each segment between neighbouring points
// of the spline through `points` to `first` and `second` (one entry per
// segment; nothing for fewer than two points).
void bezierControlPoints(const QVector<QPointF>& points, QVector<QPointF>& first, QVector<QPointF>& second);

// The spline through `points`; empty for fewer than two points.
QPainterPath smoothBezierPath(const QVector<QPointF>& points);

// One cubic per neighbour pair P, Q with the control points
// ((Px + Qx) / 2, Py) and ((Px + Qx) / 2, Qy); empty without points.
QPainterPath smoothMidpointPath(const QVector<QPointF>& points);

// The curve of a smooth mode through `points`: 1 the spline, 2 the midpoint
// cubic, any other mode the polyline.
QPainterPath smoothCurve(int mode, const QVector<QPointF>& points);
