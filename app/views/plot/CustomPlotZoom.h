// The plot of the T1 histogram view. It replaces the plot library's own mouse
// handling by a few zoom modes: rubber band on both axes (0), on x (1) or on
// y (2), no mouse zoom (3) and x panning (6); the wheel zooms about the
// cursor in modes 0 to 2. After a zoom or pan the axes are clamped to fixed
// bounds and the new range is reported.
#pragma once

#include <qcustomplot.h>

class CustomPlotZoom : public QCustomPlot {
    Q_OBJECT
public:
    enum ZoomMode { ZoomXY = 0, ZoomX = 1, ZoomY = 2, ZoomNone = 3, PanX = 6 };

    // Largest x extent in bins; in time units the limit is this times the
    // resolution.
    static constexpr double kMaxBins = 1048576.0;
    // Largest y upper bound.
    static constexpr double kMaxCount = 4294967295.0;
    // Rubber-band and wheel zoom factor.
    static constexpr double kWheelFactor = 1.15;

    explicit CustomPlotZoom(QWidget* parent = nullptr);

    void setZoomMode(int mode) { m_zoomMode = mode; }
    int zoomMode() const { return m_zoomMode; }

    // The bin resolution in ps and the x unit mode (1 bins, otherwise time)
    // that the x clamps use.
    void setPanLimit(int resolution, int unitMode);

    // The dashed marker lines: 0 and 1 vertical (press x, current x), 2 and 3
    // horizontal (press y, current y).
    QCPItemLine* markerLine(int index) const { return m_lines[index]; }

signals:
    void SigUpdateX(double lower, double upper);
    void SigUpdateY(qulonglong lower, qulonglong upper);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void showLines(bool vertical, bool horizontal);
    void takePress(const QPoint& pos);
    void placeVertical(double lowerY, double upperY);
    void placeHorizontal(double lowerX, double upperX);
    void clampX();
    void clampY();
    void emitX();
    void emitY();
    double xLimit() const;
    bool panSelected() const;

    int m_zoomMode = ZoomX;
    QCPItemLine* m_lines[4] = {};
    double m_pressX = 0;
    double m_pressY = 0;
    double m_currentX = 0;
    double m_currentY = 0;
    double m_panAnchor = 0;
    int m_resolution = 1;
    int m_unitMode = 2;
};
