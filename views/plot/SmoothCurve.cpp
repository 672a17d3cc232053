/*
 * Turns a list of points into a QPainterPath in one of three ways, chosen by smoothCurve's mode.
 * Mode 1 gives a cubic Bézier spline: bezierControlPoints solves one tridiagonal system per
 * coordinate through firstControls and solveTridiagonal, then derives each segment's second
 * control point from the next segment's first. Mode 2 joins each pair with a cubic whose controls
 * both sit at the pair's horizontal midpoint. Any other mode joins the points with straight lines.
 */
#include "SmoothCurve.h"

// Thomas algorithm for a matrix with 1 on the off-diagonals and 2, then 4, …, 4, then 3.5 on the
// diagonal. t keeps each row's elimination factor for the back substitution at the end. rhs must
// hold n values. n of 0 or less gives an empty result.
std::vector<double> solveTridiagonal(const double* rhs, int n) {
    if (n <= 0) return {};
    std::vector<double> x(static_cast<size_t>(n));
    std::vector<double> t(static_cast<size_t>(n));
    double b = 2.0;
    x[0] = rhs[0] / b;
    for (int i = 1; i < n; ++i) {
        t[i] = 1.0 / b;
        b = (i < n - 1 ? 4.0 : 3.5) - t[i];
        x[i] = (rhs[i] - x[i - 1]) / b;
    }
    for (int i = n - 1; i > 0; --i) x[i - 1] -= t[i] * x[i];
    return x;
}

namespace {

// First control points of one coordinate p[0..n] (n >= 2 segments).
std::vector<double> firstControls(const std::vector<double>& p, int n) {
    std::vector<double> r(static_cast<size_t>(n));
    // The right-hand sides of the spline equations: 2a0 + a1 = p0 + 2p1, then a(i-1) + 4a(i) +
    // a(i+1) = 4p(i) + 2p(i+1), and the last row 2a(n-2) + 7a(n-1) = 8p(n-1) + p(n), halved to
    // keep its off-diagonal at 1.
    r[0] = p[0] + 2.0 * p[1];
    for (int i = 1; i < n - 1; ++i) r[i] = 4.0 * p[i] + 2.0 * p[i + 1];
    r[n - 1] = (8.0 * p[n - 1] + p[n]) / 2.0;
    return solveTridiagonal(r.data(), n);
}

}  // namespace

void bezierControlPoints(const QVector<QPointF>& points, QVector<QPointF>& first, QVector<QPointF>& second) {
    const int n = points.size() - 1;
    if (n < 1) return;
    if (n == 1) {
        // With one segment the controls lie at thirds of the line. For (0,0) and (3,3), a is (1,1)
        // and the second control is (2,2), which gives a straight segment.
        const QPointF a = (2.0 * points[0] + points[1]) / 3.0;
        first.append(a);
        second.append(2.0 * a - points[0]);
        return;
    }
    std::vector<double> px(static_cast<size_t>(n + 1));
    std::vector<double> py(static_cast<size_t>(n + 1));
    for (int i = 0; i <= n; ++i) {
        px[i] = points[i].x();
        py[i] = points[i].y();
    }
    const std::vector<double> ax = firstControls(px, n);
    const std::vector<double> ay = firstControls(py, n);
    // Results are appended, not assigned, so the reserve counts what the vectors already hold.
    first.reserve(first.size() + n);
    second.reserve(second.size() + n);
    for (int i = 0; i < n; ++i) {
        first.append(QPointF(ax[i], ay[i]));
        if (i < n - 1) {
            // The second control mirrors the next first control through the shared point, so
            // neighbouring segments meet with equal tangents. The last one is the average of the
            // end point and the last first control.
            second.append(QPointF(2.0 * px[i + 1] - ax[i + 1], 2.0 * py[i + 1] - ay[i + 1]));
        } else {
            second.append(QPointF((px[n] + ax[n - 1]) / 2.0, (py[n] + ay[n - 1]) / 2.0));
        }
    }
}

QPainterPath smoothBezierPath(const QVector<QPointF>& points) {
    QPainterPath path;
    // Fewer than two points give an empty path, without even a moveTo.
    if (points.size() < 2) return path;
    QVector<QPointF> first;
    QVector<QPointF> second;
    bezierControlPoints(points, first, second);
    path.reserve(3 * points.size());
    path.moveTo(points[0]);
    // first holds points.size() - 1 entries, so points[i + 1] stays in range.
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
        // The curve leaves p and reaches q horizontally. For (0,0) to (2,4) the controls are (1,0)
        // and (1,4).
        path.cubicTo(QPointF(mx, p.y()), QPointF(mx, q.y()), q);
    }
    return path;
}

QPainterPath smoothCurve(int mode, const QVector<QPointF>& points) {
    if (mode == 1) return smoothBezierPath(points);
    if (mode == 2) return smoothMidpointPath(points);
    // Any mode other than 1 or 2 draws a polyline through the points.
    QPainterPath path;
    if (points.isEmpty()) return path;
    path.reserve(points.size());
    path.moveTo(points[0]);
    for (int i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    return path;
}
