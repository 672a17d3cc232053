/*
 * Builds painter paths through pixel points: a polyline, a midpoint cubic, or a cubic Bézier
 * spline whose control points come from a tridiagonal solve. bezierControlPoints() writes the
 * right-hand side straight into `first`, and solveInPlace() turns it into the first control
 * points, from which the second ones follow.
 */
#include "app/views/plot/SmoothCurve.h"

#include <memory>

namespace {

// Forward elimination and back substitution in place: `v` holds the
// right-hand side on entry and the solution on return; `t` is scratch for n
// doubles. One pass serves plain numbers and points (both coordinates).
template <typename T>
void solveInPlace(T* v, double* t, int n) {
    double b = 2.0;
    v[0] = v[0] / b;
    for (int i = 1; i < n; ++i) {
        t[i] = 1.0 / b;
        // b is the pivot after eliminating row i, and t[i] keeps 1 over the previous pivot for the
        // back pass: n = 2 gives pivots 2 and 3.5 - 0.5 = 3.
        b = (i < n - 1 ? 4.0 : 3.5) - t[i];
        v[i] = (v[i] - v[i - 1]) / b;
    }
    for (int i = n - 1; i > 0; --i) v[i - 1] -= t[i] * v[i];
}

}  // namespace

std::vector<double> solveTridiagonal(const double* rhs, int n) {
    if (n <= 0) return {};
    std::vector<double> x(rhs, rhs + n);
    std::unique_ptr<double[]> t(new double[static_cast<size_t>(n)]);
    solveInPlace(x.data(), t.get(), n);
    return x;
}

void bezierControlPoints(const QVector<QPointF>& points, QVector<QPointF>& first, QVector<QPointF>& second) {
    const int n = points.size() - 1;
    if (n < 1) return;
    const QPointF* p = points.constData();
    if (n == 1) {
        // Control points at one and two thirds of the segment, since 2a - p0 = (p0 + 2p1) / 3, so
        // the cubic is the straight line.
        const QPointF a = (2.0 * p[0] + p[1]) / 3.0;
        first.append(a);
        second.append(2.0 * a - p[0]);
        return;
    }
    // The right-hand side goes where the first control points end up.
    const int at = first.size();
    first.reserve(at + n);
    first.append(p[0] + 2.0 * p[1]);
    for (int i = 1; i < n - 1; ++i) first.append(4.0 * p[i] + 2.0 * p[i + 1]);
    first.append((8.0 * p[n - 1] + p[n]) / 2.0);
    std::unique_ptr<double[]> t(new double[static_cast<size_t>(n)]);
    QPointF* a = first.data() + at;
    solveInPlace(a, t.get(), n);

    second.reserve(second.size() + n);
    // Each second control point mirrors the next segment's first one about the shared point, so
    // the first derivative is continuous there.
    for (int i = 0; i < n - 1; ++i) second.append(2.0 * p[i + 1] - a[i + 1]);
    second.append((p[n] + a[n - 1]) / 2.0);
}

QPainterPath smoothBezierPath(const QVector<QPointF>& points) {
    QPainterPath path;
    if (points.size() < 2) return path;
    QVector<QPointF> first;
    QVector<QPointF> second;
    bezierControlPoints(points, first, second);
    path.reserve(3 * points.size());
    path.moveTo(points[0]);
    // Both vectors start empty, so first holds exactly one entry per segment and points[i + 1] is
    // that segment's end.
    for (int i = 0; i < first.size(); ++i) path.cubicTo(first[i], second[i], points[i + 1]);
    return path;
}

QPainterPath smoothMidpointPath(const QVector<QPointF>& points) {
    QPainterPath path;
    if (points.isEmpty()) return path;
    path.reserve(3 * points.size());
    path.moveTo(points[0]);
    for (int i = 1; i < points.size(); ++i) {
        const QPointF& p = points[i - 1];
        const QPointF& q = points[i];
        const double mx = (p.x() + q.x()) / 2.0;
        path.cubicTo(QPointF(mx, p.y()), QPointF(mx, q.y()), q);
    }
    return path;
}

QPainterPath smoothCurve(int mode, const QVector<QPointF>& points) {
    if (mode == 1) return smoothBezierPath(points);
    if (mode == 2) return smoothMidpointPath(points);
    QPainterPath path;
    if (points.isEmpty()) return path;
    path.reserve(points.size());
    path.moveTo(points[0]);
    for (int i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    return path;
}
