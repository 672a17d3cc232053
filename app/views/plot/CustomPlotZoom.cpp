/*
 * Adds mouse zoom and pan to the histogram plot, using four dashed marker lines that are created
 * hidden in plot coordinates. A press records the press point and shows the lines for the mode.
 * Each drag updates the current point and redraws the lines as a box or as two bars. A left
 * release hides them, sets the axis range between press and current point, clamps it and emits
 * SigUpdateX or SigUpdateY. In pan mode a press on the selected x axis sets an anchor, and each
 * drag shifts the range by the cursor's travel; the wheel scales about the cursor, then clamps and
 * emits.
 */
#include "app/views/plot/CustomPlotZoom.h"

#include <algorithm>

namespace {

// Scales [lower, upper] about `centre` by `factor`.
QCPRange scaled(const QCPRange& range, double centre, double factor) {
    // Range [0, 10] about centre 4 with factor 1.15 gives [-0.6, 10.9]; the centre coordinate
    // stays fixed.
    return QCPRange(centre + (range.lower - centre) * factor, centre + (range.upper - centre) * factor);
}

// Smallest x upper bound in time units; below it the range becomes one bin.
const double kMinTimeUpper = static_cast<double>(0.001f);

}  // namespace

CustomPlotZoom::CustomPlotZoom(QWidget* parent) : QCustomPlot(parent) {
    QPen dashed;
    dashed.setStyle(Qt::DashLine);
    // The reference binding stores each new line in m_lines; the lines are items of this plot and
    // stay hidden until a press shows them.
    for (QCPItemLine*& line : m_lines) {
        line = new QCPItemLine(this);
        line->setPen(dashed);
        for (QCPItemPosition* p : {line->start, line->end}) {
            p->setType(QCPItemPosition::ptPlotCoords);
            // Plot coordinates on the main axes make the lines move with zoom and pan like the
            // data.
            p->setAxes(xAxis, yAxis);
        }
        line->setVisible(false);
    }
}

void CustomPlotZoom::setPanLimit(int resolution, int unitMode) {
    m_resolution = resolution;
    m_unitMode = unitMode;
}

void CustomPlotZoom::showLines(bool vertical, bool horizontal) {
    m_lines[0]->setVisible(vertical);
    m_lines[1]->setVisible(vertical);
    m_lines[2]->setVisible(horizontal);
    m_lines[3]->setVisible(horizontal);
}

void CustomPlotZoom::takePress(const QPoint& pos) {
    // Press and current point start equal, so the lines have zero length until the mouse moves.
    m_pressX = m_currentX = xAxis->pixelToCoord(pos.x());
    m_pressY = m_currentY = yAxis->pixelToCoord(pos.y());
}

void CustomPlotZoom::placeVertical(double lowerY, double upperY) {
    m_lines[0]->start->setCoords(m_pressX, lowerY);
    m_lines[0]->end->setCoords(m_pressX, upperY);
    m_lines[1]->start->setCoords(m_currentX, lowerY);
    m_lines[1]->end->setCoords(m_currentX, upperY);
}

void CustomPlotZoom::placeHorizontal(double lowerX, double upperX) {
    m_lines[2]->start->setCoords(lowerX, m_pressY);
    m_lines[2]->end->setCoords(upperX, m_pressY);
    m_lines[3]->start->setCoords(lowerX, m_currentY);
    m_lines[3]->end->setCoords(upperX, m_currentY);
}

double CustomPlotZoom::xLimit() const {
    // In time units the limit scales with the bin resolution: resolution 4 gives 4 × 1048576 =
    // 4194304.
    return m_unitMode == 1 ? kMaxBins : kMaxBins * static_cast<double>(m_resolution);
}

// Only a selected axis line counts; selected tick labels or axis label do not enable panning.
bool CustomPlotZoom::panSelected() const { return xAxis->selectedParts().testFlag(QCPAxis::spAxis); }

void CustomPlotZoom::clampX() {
    QCPRange r = xAxis->range();
    if (r.lower < 0) r.lower = 0;
    // In bins the upper bound ends up in [1, kMaxBins], and a range below one bin becomes [0, 1].
    if (m_unitMode == 1) {
        if (r.upper > kMaxBins) {
            r.upper = kMaxBins;
        } else if (r.upper < 1) {
            r = QCPRange(0, 1);
        }
    } else {
        if (r.upper > xLimit()) {
            r.upper = xLimit();
        } else if (r.upper < kMinTimeUpper) {
            // A time range below kMinTimeUpper becomes one bin wide, [0, resolution]; the else-if
            // skips this when the upper bound was just capped.
            r = QCPRange(0, m_resolution);
        }
    }
    xAxis->setRange(r);
}

void CustomPlotZoom::clampY() {
    QCPRange r = yAxis->range();
    if (r.lower < 0) r.lower = 0;
    if (r.upper > kMaxCount) r.upper = kMaxCount;
    yAxis->setRange(r);
}

void CustomPlotZoom::emitX() { emit SigUpdateX(xAxis->range().lower, xAxis->range().upper); }

void CustomPlotZoom::emitY() {
    // The casts drop the fraction; every caller runs clampY() first, so the lower bound is not
    // negative and the upper fits.
    emit SigUpdateY(static_cast<qulonglong>(yAxis->range().lower),
                    static_cast<qulonglong>(yAxis->range().upper));
}

void CustomPlotZoom::mousePressEvent(QMouseEvent* event) {
    setCursor(Qt::PointingHandCursor);
    const bool left = event->button() == Qt::LeftButton;
    switch (m_zoomMode) {
        case ZoomXY:
            showLines(true, true);
            takePress(event->pos());
            // Zero-length lines at the press point; the first drag spreads them into a box.
            placeVertical(m_pressY, m_pressY);
            placeHorizontal(m_pressX, m_pressX);
            break;
        case ZoomX:
            // The single-axis modes react to the left button only, while ZoomXY shows its lines
            // for any button.
            if (!left) break;
            m_lines[0]->setVisible(true);
            m_lines[1]->setVisible(true);
            takePress(event->pos());
            placeVertical(m_pressY, m_pressY);
            break;
        case ZoomY:
            if (!left) break;
            m_lines[2]->setVisible(true);
            m_lines[3]->setVisible(true);
            takePress(event->pos());
            placeHorizontal(m_pressX, m_pressX);
            break;
        case PanX:
            // The anchor is the x coordinate under the cursor; each drag pans by the cursor's
            // distance from it.
            if (left && panSelected()) m_panAnchor = xAxis->pixelToCoord(event->pos().x());
            break;
        default:
            break;
    }
}

void CustomPlotZoom::mouseMoveEvent(QMouseEvent* event) {
    // Only drags with the left button held change anything.
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint pos = event->pos();
    switch (m_zoomMode) {
        case ZoomXY:
        case ZoomX:
        case ZoomY:
            m_currentX = xAxis->pixelToCoord(pos.x());
            m_currentY = yAxis->pixelToCoord(pos.y());
            if (m_zoomMode == ZoomXY) {
                // The four lines outline the box.
                m_lines[0]->start->setCoords(m_pressX, m_currentY);
                m_lines[0]->end->setCoords(m_pressX, m_pressY);
                m_lines[1]->start->setCoords(m_currentX, m_currentY);
                m_lines[1]->end->setCoords(m_currentX, m_pressY);
                m_lines[2]->start->setCoords(m_pressX, m_pressY);
                m_lines[2]->end->setCoords(m_currentX, m_pressY);
                m_lines[3]->start->setCoords(m_pressX, m_currentY);
                m_lines[3]->end->setCoords(m_currentX, m_currentY);
            } else if (m_zoomMode == ZoomX) {
                // The bars span the whole visible y range and mark the x interval to zoom to.
                placeVertical(yAxis->range().lower, yAxis->range().upper);
            } else {
                placeHorizontal(xAxis->range().lower, xAxis->range().upper);
            }
            replot();
            break;
        case PanX: {
            if (!panSelected()) break;
            const double d = xAxis->pixelToCoord(pos.x()) - m_panAnchor;
            // Subtracting d keeps the data under the cursor: dragging right by 2 units turns [10,
            // 20] into [8, 18].
            xAxis->setRange(xAxis->range().lower - d, xAxis->range().upper - d);
            // Re-read after the shift so the next move measures from the new position.
            m_panAnchor = xAxis->pixelToCoord(pos.x());
            QCPRange r = xAxis->range();
            // Only the pan bounds apply here, lower 0 and upper xLimit(); clampX()'s one-bin
            // minimum does not.
            if (r.lower < 0) r.lower = 0;
            if (r.upper > xLimit()) r.upper = xLimit();
            xAxis->setRange(r);
            emitX();
            replot();
            break;
        }
        default:
            break;
    }
}

void CustomPlotZoom::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        switch (m_zoomMode) {
            case ZoomXY:
                showLines(false, false);
                // min and max make the range independent of drag direction.
                xAxis->setRange(std::min(m_pressX, m_currentX), std::max(m_pressX, m_currentX));
                yAxis->setRange(std::min(m_pressY, m_currentY), std::max(m_pressY, m_currentY));
                // Both axes are clamped before the signals, so listeners get the final ranges.
                clampY();
                clampX();
                emitX();
                emitY();
                replot();
                break;
            case ZoomX:
                m_lines[0]->setVisible(false);
                m_lines[1]->setVisible(false);
                // This replot shows the plot without the bars; the second one draws the new range.
                replot();
                xAxis->setRange(std::min(m_pressX, m_currentX), std::max(m_pressX, m_currentX));
                clampX();
                emitX();
                replot();
                break;
            case ZoomY:
                m_lines[2]->setVisible(false);
                m_lines[3]->setVisible(false);
                yAxis->setRange(std::min(m_pressY, m_currentY), std::max(m_pressY, m_currentY));
                clampY();
                emitY();
                replot();
                break;
            default:
                break;
        }
    }
    // Reset for every button, including releases that end no zoom.
    setCursor(Qt::ArrowCursor);
}

void CustomPlotZoom::wheelEvent(QWheelEvent* event) {
    if (m_zoomMode != ZoomXY && m_zoomMode != ZoomX && m_zoomMode != ZoomY) return;
    // Wheel forward narrows by 1/1.15 and any other delta widens by 1.15: [0, 100] about 50 zooms
    // in to about [6.5, 93.5].
    const double factor = event->angleDelta().y() > 0 ? 1.0 / kWheelFactor : kWheelFactor;
    const QPoint pos = event->position().toPoint();
    // ZoomX scales only x, ZoomY only y and ZoomXY both, each about the coordinate under the
    // cursor.
    if (m_zoomMode != ZoomY) xAxis->setRange(scaled(xAxis->range(), xAxis->pixelToCoord(pos.x()), factor));
    if (m_zoomMode != ZoomX) yAxis->setRange(scaled(yAxis->range(), yAxis->pixelToCoord(pos.y()), factor));
    if (m_zoomMode != ZoomX) clampY();
    if (m_zoomMode != ZoomY) clampX();
    if (m_zoomMode != ZoomY) emitX();
    if (m_zoomMode != ZoomX) emitY();
    replot();
}
