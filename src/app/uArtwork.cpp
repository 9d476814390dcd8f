/*
 * Draws the window's flags and line icons with QPainter into square pixmaps that start
 * transparent, so nothing depends on the desktop's theme. DrawFlag paints a 48 x 32 field centred
 * on a 48-pixel canvas. The field is three equal stripes, the union pattern or two colour bands,
 * finished with a faint border. DrawIcon scales the painter so that every shape is given in
 * 48-unit coordinates whatever ASize is, and strokes in AColor. Both return a null pixmap for a
 * name they do not know.
 */
#include "uArtwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace {

// Transparent so that whatever is left unpainted, above and below a flag or around an icon's
// strokes, shows the background.
QPixmap Canvas(int ASize)
{
    QPixmap pm(ASize, ASize);
    pm.fill(Qt::transparent);
    return pm;
}

void Stripes(QPainter &p, const QRectF &r, const QColor &a, const QColor &b, const QColor &c, bool AVertical)
{
    const QColor cols[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        // Each stripe is a third of r and half a pixel wider, so rounding leaves no seam between
        // stripes; the next stripe paints over the overlap. For a width of 48 the stripes start at
        // x 0, 16 and 32, each 16.5 wide.
        if (AVertical)
            p.fillRect(QRectF(r.left() + r.width() * i / 3.0, r.top(), r.width() / 3.0 + 0.5, r.height()), cols[i]);
        else
            p.fillRect(QRectF(r.left(), r.top() + r.height() * i / 3.0, r.width(), r.height() / 3.0 + 0.5), cols[i]);
    }
}

// Every width follows r's height. For a height of 32 the white diagonals are 6.4 wide, the red
// ones about 2.1, the white cross about 10.7 and the red cross 6.4.
void UnionFlag(QPainter &p, const QRectF &r)
{
    const QColor blue(0x01, 0x21, 0x69), red(0xC8, 0x10, 0x2E);
    p.fillRect(r, blue);
    p.save();
    // The pen's square caps would carry the diagonals past r's corners; the clip cuts them off,
    // and restore removes it along with the pen.
    p.setClipRect(r);
    QPen pen(Qt::white, r.height() / 5.0);
    p.setPen(pen);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.topRight());
    pen.setColor(red);
    pen.setWidthF(r.height() / 15.0);
    p.setPen(pen);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.topRight());
    p.setPen(Qt::NoPen);
    const double w = r.height() / 3.0, v = r.height() / 5.0;
    p.fillRect(QRectF(r.center().x() - w / 2, r.top(), w, r.height()), Qt::white);
    p.fillRect(QRectF(r.left(), r.center().y() - w / 2, r.width(), w), Qt::white);
    p.fillRect(QRectF(r.center().x() - v / 2, r.top(), v, r.height()), red);
    p.fillRect(QRectF(r.left(), r.center().y() - v / 2, r.width(), v), red);
    p.restore();
}

} // namespace

QPixmap DrawFlag(const QString &ACode)
{
    QPixmap pm = Canvas(48);
    // A 32-pixel field starting at y 8 leaves 8 transparent rows above and below it on the
    // 48-pixel canvas.
    const QRectF r(0, 8, 48, 32);
    QPainter p(&pm);
    if (ACode == QLatin1String("UK"))
        UnionFlag(p, r);
    else if (ACode == QLatin1String("NL"))
        Stripes(p, r, QColor(0xAE, 0x1C, 0x28), Qt::white, QColor(0x21, 0x46, 0x8B), false);
    else if (ACode == QLatin1String("FR"))
        Stripes(p, r, QColor(0x00, 0x23, 0x95), Qt::white, QColor(0xED, 0x29, 0x39), true);
    else if (ACode == QLatin1String("IT"))
        Stripes(p, r, QColor(0x00, 0x92, 0x46), Qt::white, QColor(0xCE, 0x2B, 0x37), true);
    else if (ACode == QLatin1String("DE"))
        Stripes(p, r, Qt::black, QColor(0xDD, 0x00, 0x00), QColor(0xFF, 0xCE, 0x00), false);
    else if (ACode == QLatin1String("ES")) {
        p.fillRect(r, QColor(0xAA, 0x15, 0x1B));
        p.fillRect(QRectF(r.left(), r.top() + r.height() / 4.0, r.width(), r.height() / 2.0), QColor(0xF1, 0xBF, 0x00));
    } else
        return {};
    // A hairline edge keeps white stripes apart from a white background.
    p.setPen(QPen(QColor(0, 0, 0, 60), 1));
    // Drawn half a pixel inside r so that the one-pixel pen stays within the flag's edges.
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    return pm;
}

QPixmap DrawIcon(const QString &AName, const QColor &AColor, int ASize)
{
    QPixmap pm = Canvas(ASize);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Shapes are designed on a 48 grid. For ASize 24 the factor is 0.5, so the 3.2-wide pen draws
    // 1.6 pixels wide.
    p.scale(ASize / 48.0, ASize / 48.0);
    // Round caps and joins keep line ends and corners soft at every scale.
    QPen pen(AColor, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);

    if (AName == QLatin1String("New Document")) {
        QPainterPath page;
        page.moveTo(12, 6);
        page.lineTo(28, 6);
        page.lineTo(38, 16);
        page.lineTo(38, 42);
        page.lineTo(12, 42);
        page.closeSubpath();
        p.drawPath(page);
        // The page's folded corner, drawn over the cut at the top right of the outline.
        p.drawPolyline(QPolygonF({QPointF(28, 6), QPointF(28, 16), QPointF(38, 16)}));
        p.drawLine(QPointF(25, 23), QPointF(25, 35));
        p.drawLine(QPointF(19, 29), QPointF(31, 29));
    } else if (AName == QLatin1String("Open")) {
        QPainterPath folder;
        folder.moveTo(6, 38);
        folder.lineTo(6, 10);
        folder.lineTo(18, 10);
        folder.lineTo(22, 15);
        folder.lineTo(38, 15);
        folder.lineTo(38, 21);
        p.drawPath(folder);
        QPainterPath flap;
        flap.moveTo(6, 38);
        flap.lineTo(13, 21);
        flap.lineTo(44, 21);
        flap.lineTo(37, 38);
        flap.closeSubpath();
        p.drawPath(flap);
    } else if (AName == QLatin1String("Save")) {
        QPainterPath disk;
        disk.moveTo(8, 8);
        disk.lineTo(34, 8);
        disk.lineTo(40, 14);
        disk.lineTo(40, 40);
        disk.lineTo(8, 40);
        disk.closeSubpath();
        p.drawPath(disk);
        p.drawRect(QRectF(15, 8, 15, 10));
        p.drawRect(QRectF(14, 26, 20, 14));
    } else if (AName == QLatin1String("Close Window")) {
        p.drawRoundedRect(QRectF(7, 9, 34, 30), 4, 4);
        p.drawLine(QPointF(7, 16), QPointF(41, 16));
        p.drawLine(QPointF(19, 22), QPointF(29, 32));
        p.drawLine(QPointF(29, 22), QPointF(19, 32));
    } else if (AName == QLatin1String("About")) {
        p.drawEllipse(QPointF(24, 24), 17, 17);
        p.drawLine(QPointF(24, 22), QPointF(24, 33));
        // A brush is set only for the dot above the stem, so the dot is filled while the circle
        // before it stays an outline.
        p.setBrush(AColor);
        p.drawEllipse(QPointF(24, 15.5), 1.2, 1.2);
    } else if (AName == QLatin1String("Available Updates")) {
        // Angles are in sixteenths of a degree, counted anticlockwise from three o'clock. The arc
        // starts at 60° and sweeps 280°, ending at 340°. This leaves an 80° gap at the upper
        // right, where the arrowhead drawn next sits.
        p.drawArc(QRectF(8, 8, 32, 32), 60 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({QPointF(33, 6), QPointF(33, 13), QPointF(26, 13)}));
        p.drawLine(QPointF(24, 17), QPointF(24, 30));
        p.drawPolyline(QPolygonF({QPointF(19, 25), QPointF(24, 30), QPointF(29, 25)}));
    } else if (AName == QLatin1String("Share")) {
        p.drawLine(QPointF(15, 24), QPointF(33, 13));
        p.drawLine(QPointF(15, 24), QPointF(33, 35));
        // Filling the three circles turns them into solid nodes; the two connecting lines were
        // drawn before the brush was set.
        p.setBrush(AColor);
        p.drawEllipse(QPointF(13, 24), 5, 5);
        p.drawEllipse(QPointF(35, 12), 5, 5);
        p.drawEllipse(QPointF(35, 36), 5, 5);
    } else if (AName == QLatin1String("Exit")) {
        p.drawPolyline(QPolygonF({QPointF(26, 8), QPointF(10, 8), QPointF(10, 40), QPointF(26, 40)}));
        p.drawLine(QPointF(20, 24), QPointF(41, 24));
        p.drawPolyline(QPolygonF({QPointF(34, 17), QPointF(41, 24), QPointF(34, 31)}));
    } else if (AName == QLatin1String("Menu")) {
        p.drawLine(QPointF(10, 14), QPointF(38, 14));
        p.drawLine(QPointF(10, 24), QPointF(38, 24));
        p.drawLine(QPointF(10, 34), QPointF(38, 34));
    } else if (AName == QLatin1String("Add")) {
        p.drawEllipse(QPointF(24, 24), 16, 16);
        p.drawLine(QPointF(24, 16), QPointF(24, 32));
        p.drawLine(QPointF(16, 24), QPointF(32, 24));
    } else if (AName == QLatin1String("Compose")) {
        p.drawPolyline(QPolygonF({QPointF(22, 10), QPointF(9, 10), QPointF(9, 39), QPointF(38, 39), QPointF(38, 26)}));
        QPainterPath pencil;
        pencil.moveTo(35, 7);
        pencil.lineTo(41, 13);
        pencil.lineTo(24, 30);
        pencil.lineTo(17, 31);
        pencil.lineTo(18, 24);
        pencil.closeSubpath();
        p.drawPath(pencil);
    } else if (AName == QLatin1String("Camera")) {
        QPainterPath body;
        body.moveTo(6, 16);
        body.lineTo(15, 16);
        body.lineTo(19, 10);
        body.lineTo(29, 10);
        body.lineTo(33, 16);
        body.lineTo(42, 16);
        body.lineTo(42, 38);
        body.lineTo(6, 38);
        body.closeSubpath();
        p.drawPath(body);
        p.drawEllipse(QPointF(24, 26), 7, 7);
    } else {
        // Unknown names give a null pixmap, even though a canvas has already been made and painted
        // on.
        return {};
    }
    return pm;
}
