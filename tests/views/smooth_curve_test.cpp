// The curve maths of the smooth-line mode: the spline's control points
// against a dense solve of the spline conditions, straight lines through
// collinear points, and the midpoint cubic.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "app/views/plot/SmoothCurve.h"

namespace {

using Matrix = std::vector<std::vector<double>>;

// Gaussian elimination with partial pivoting.
std::vector<double> denseSolve(Matrix a, std::vector<double> b) {
    const size_t n = b.size();
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        }
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (size_t r = col + 1; r < n; ++r) {
            const double f = a[r][col] / a[col][col];
            if (f == 0.0) continue;
            for (size_t c = col; c < n; ++c) a[r][c] -= f * a[col][c];
            b[r] -= f * b[col];
        }
    }
    std::vector<double> x(n);
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t c = i + 1; c < n; ++c) s -= a[i][c] * x[c];
        x[i] = s / a[i][i];
    }
    return x;
}

// Control points A0, B0, A1, B1, ... of one coordinate from the
// conditions of a cubic spline with natural ends, written out densely in
// the 2n unknowns: second derivative 0 at both ends, first and second
// derivatives continuous at every inner point.
std::vector<double> splineReference(const std::vector<double>& p) {
    const size_t n = p.size() - 1;
    const size_t m = 2 * n;
    Matrix a(m, std::vector<double>(m, 0.0));
    std::vector<double> b(m, 0.0);
    // Unknowns interleaved (A0, B0, A1, B1, ...), which keeps the
    // elimination short.
    auto A = [](size_t i) { return 2 * i; };
    auto B = [](size_t i) { return 2 * i + 1; };
    size_t row = 0;
    a[row][A(0)] = -2;  // P0 - 2 A0 + B0 = 0
    a[row][B(0)] = 1;
    b[row++] = -p[0];
    for (size_t i = 1; i < n; ++i) {
        a[row][B(i - 1)] = 1;  // B(i-1) + A(i) = 2 Pi
        a[row][A(i)] = 1;
        b[row++] = 2 * p[i];
        a[row][A(i - 1)] = 1;  // A(i-1) - 2 B(i-1) = -2 A(i) + B(i)
        a[row][B(i - 1)] = -2;
        a[row][A(i)] = 2;
        a[row][B(i)] = -1;
        b[row++] = 0;
    }
    a[row][A(n - 1)] = 1;  // A(n-1) - 2 B(n-1) + Pn = 0
    a[row][B(n - 1)] = -2;
    b[row++] = -p[n];
    return denseSolve(std::move(a), std::move(b));
}

QVector<QPointF> randomPoints(int count, std::mt19937& rng) {
    std::uniform_real_distribution<double> dy(0.0, 1000.0);
    std::uniform_real_distribution<double> dx(0.1, 4.0);
    QVector<QPointF> points;
    double x = 20.0;
    for (int i = 0; i < count; ++i) {
        points.append(QPointF(x, dy(rng)));
        x += dx(rng);
    }
    return points;
}

TEST(SmoothCurve, ControlPointsMatchDenseSplineSolve) {
    std::mt19937 rng(2024);
    std::vector<int> sizes;
    for (int n = 1; n <= 64; ++n) sizes.push_back(n);
    for (int n : {100, 257, 500, 1000}) sizes.push_back(n);
    for (int n : sizes) {
        const QVector<QPointF> points = randomPoints(n + 1, rng);
        QVector<QPointF> first;
        QVector<QPointF> second;
        bezierControlPoints(points, first, second);
        ASSERT_EQ(first.size(), n);
        ASSERT_EQ(second.size(), n);
        std::vector<double> px;
        std::vector<double> py;
        for (const QPointF& p : points) {
            px.push_back(p.x());
            py.push_back(p.y());
        }
        const std::vector<double> rx = splineReference(px);
        const std::vector<double> ry = splineReference(py);
        double worst = 0;
        for (int i = 0; i < n; ++i) {
            worst = std::max({worst, std::fabs(first[i].x() - rx[2 * i]), std::fabs(first[i].y() - ry[2 * i]),
                              std::fabs(second[i].x() - rx[2 * i + 1]),
                              std::fabs(second[i].y() - ry[2 * i + 1])});
        }
        EXPECT_LT(worst, 1e-9) << "n = " << n;
    }
}

// Every size from 1 to 1000 segments: the control points satisfy the spline
// conditions (continuous first and second derivatives, natural ends).
TEST(SmoothCurve, SplineConditionsHoldForEverySize) {
    std::mt19937 rng(7);
    for (int n = 1; n <= 1000; ++n) {
        const QVector<QPointF> p = randomPoints(n + 1, rng);
        QVector<QPointF> a;
        QVector<QPointF> b;
        bezierControlPoints(p, a, b);
        ASSERT_EQ(a.size(), n);
        double worst = 0;
        auto track = [&worst](const QPointF& d) {
            worst = std::max({worst, std::fabs(d.x()), std::fabs(d.y())});
        };
        track(p[0] - 2 * a[0] + b[0]);
        track(a[n - 1] - 2 * b[n - 1] + p[n]);
        for (int i = 1; i < n; ++i) {
            track(b[i - 1] + a[i] - 2 * p[i]);
            track(a[i - 1] - 2 * b[i - 1] + 2 * a[i] - b[i]);
        }
        ASSERT_LT(worst, 1e-9) << "n = " << n;
    }
}

TEST(SmoothCurve, TridiagonalSolveMatchesDenseSolve) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-500.0, 500.0);
    for (int n : {1, 2, 3, 7, 50}) {
        std::vector<double> rhs(n);
        for (double& v : rhs) v = d(rng);
        Matrix a(n, std::vector<double>(n, 0.0));
        for (int i = 0; i < n; ++i) {
            a[i][i] = i == 0 ? 2.0 : (i == n - 1 ? 3.5 : 4.0);
            if (i > 0) a[i][i - 1] = 1;
            if (i + 1 < n) a[i][i + 1] = 1;
        }
        const std::vector<double> expected = denseSolve(a, rhs);
        const std::vector<double> got = solveTridiagonal(rhs.data(), n);
        ASSERT_EQ(got.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << "n = " << n << " i = " << i;
    }
    EXPECT_TRUE(solveTridiagonal(nullptr, 0).empty());
}

TEST(SmoothCurve, CollinearPointsGiveAStraightLine) {
    // Equally spaced: the control points sit at the thirds of every segment.
    const QVector<QPointF> even = {{0, 1}, {10, 21}, {20, 41}, {30, 61}, {40, 81}};
    QVector<QPointF> a;
    QVector<QPointF> b;
    bezierControlPoints(even, a, b);
    ASSERT_EQ(a.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QPointF third = even[i] + (even[i + 1] - even[i]) / 3.0;
        const QPointF twoThirds = even[i] + 2.0 * (even[i + 1] - even[i]) / 3.0;
        EXPECT_NEAR(a[i].x(), third.x(), 1e-12);
        EXPECT_NEAR(a[i].y(), third.y(), 1e-12);
        EXPECT_NEAR(b[i].x(), twoThirds.x(), 1e-12);
        EXPECT_NEAR(b[i].y(), twoThirds.y(), 1e-12);
    }
    // Unevenly spaced on one line: every control point stays on the line.
    const QVector<QPointF> uneven = {{0, 5}, {1, 2}, {7, -16}, {8, -19}, {20, -55}};
    a.clear();
    b.clear();
    bezierControlPoints(uneven, a, b);
    for (const QPointF& c : a + b) EXPECT_NEAR(c.y(), 5 - 3 * c.x(), 1e-9);
    // Two points: one straight segment.
    a.clear();
    b.clear();
    bezierControlPoints({{0, 0}, {3, 6}}, a, b);
    ASSERT_EQ(a.size(), 1);
    EXPECT_EQ(a[0], QPointF(1, 2));
    EXPECT_EQ(b[0], QPointF(2, 4));
}

TEST(SmoothCurve, PathsThroughFewPoints) {
    EXPECT_TRUE(smoothBezierPath({}).isEmpty());
    EXPECT_TRUE(smoothBezierPath({{5, 5}}).isEmpty());
    EXPECT_TRUE(smoothMidpointPath({}).isEmpty());
    EXPECT_TRUE(smoothMidpointPath({{5, 5}}).isEmpty());  // a lone move: nothing drawn

    const QPainterPath two = smoothBezierPath({{0, 0}, {3, 6}});
    ASSERT_EQ(two.elementCount(), 4);
    EXPECT_EQ(two.elementAt(0).type, QPainterPath::MoveToElement);
    EXPECT_EQ(two.elementAt(1).type, QPainterPath::CurveToElement);
    EXPECT_EQ(QPointF(two.elementAt(3)), QPointF(3, 6));
}

TEST(SmoothCurve, MidpointCubicLeavesAndEntersHorizontally) {
    const QPainterPath path = smoothMidpointPath({{0, 0}, {10, 10}});
    ASSERT_EQ(path.elementCount(), 4);
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(0, 0));
    EXPECT_EQ(path.elementAt(1).type, QPainterPath::CurveToElement);
    EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(5, 0));
    EXPECT_EQ(QPointF(path.elementAt(2)), QPointF(5, 10));
    EXPECT_EQ(QPointF(path.elementAt(3)), QPointF(10, 10));
}

TEST(SmoothCurve, SplinePassesThroughEveryPoint) {
    std::mt19937 rng(3);
    const QVector<QPointF> points = randomPoints(30, rng);
    const QPainterPath path = smoothBezierPath(points);
    ASSERT_EQ(path.elementCount(), 1 + 3 * 29);
    for (int i = 0; i < points.size(); ++i) EXPECT_EQ(QPointF(path.elementAt(i == 0 ? 0 : 3 * i)), points[i]);
}

}  // namespace
