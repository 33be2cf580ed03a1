#include "shell/qt/Controls.Qt.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "shell/MainForm.h"

namespace ostrel {
namespace {

QColor Rgb(TRgb Color) { return QColor::fromRgb(Color); }

}  // namespace

// ---- Toggle ----

TToggleSwitch::TToggleSwitch(QWidget* Parent) : QAbstractButton(Parent) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
}

void TToggleSwitch::SetGrey(QColor Grey) {
  FGrey = Grey;
  update();
}

void TToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  // Lines one pixel wide at 96 DPI, wider where the control is.
  const qreal Line = qMax<qreal>(1.0, height() / 20.0);
  const QRectF Track = QRectF(rect()).adjusted(Line / 2, Line / 2, -Line / 2, -Line / 2);
  const qreal Radius = Track.height() / 2;
  const QColor Frame = isChecked() ? Rgb(kToggleOn) : FGrey;
  Painter.setPen(QPen(Frame, Line));
  Painter.setBrush(isChecked() ? Rgb(kToggleOn) : palette().color(QPalette::Window));
  Painter.drawRoundedRect(Track, Radius, Radius);

  const qreal Inset = Line + height() * 0.15;
  const qreal Thumb = height() - 2 * Inset;
  const qreal Left = isChecked() ? width() - Inset - Thumb : Inset;
  Painter.setPen(Qt::NoPen);
  Painter.setBrush(isChecked() ? Rgb(kToggleThumb) : FGrey);
  Painter.drawEllipse(QRectF(Left, Inset, Thumb, Thumb));

  // The focus shows once the keyboard moved it, as on Windows.
  if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
    const QRectF Focus = Track.adjusted(Line * 2, Line * 2, -Line * 2, -Line * 2);
    QPen Dotted(isChecked() ? Rgb(kToggleThumb) : palette().color(QPalette::WindowText), 1, Qt::DotLine);
    Painter.setPen(Dotted);
    Painter.setBrush(Qt::NoBrush);
    Painter.drawRoundedRect(Focus, Focus.height() / 2, Focus.height() / 2);
  }
}

// ---- Status dot ----

TStatusDot::TStatusDot(QWidget* Parent) : QWidget(Parent), FColor(Rgb(kDotOff)) {}

void TStatusDot::SetColor(QColor Color) {
  FColor = Color;
  update();
}

void TStatusDot::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.setPen(Qt::NoPen);
  Painter.setBrush(FColor);
  Painter.drawEllipse(QRectF(rect()));
}

// ---- Label with ellipsis ----

TElidedLabel::TElidedLabel(QWidget* Parent) : QWidget(Parent) {}

void TElidedLabel::SetText(const QString& Text) {
  FText = Text;
  update();
}

QString TElidedLabel::ShownText() const { return fontMetrics().elidedText(FText, Qt::ElideRight, width()); }

void TElidedLabel::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setPen(palette().color(QPalette::WindowText));
  Painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ShownText());
}

}  // namespace ostrel
