#include "shell/qt/Controls.Qt.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QVariant>

namespace ostrel {
namespace {

QColor Rgb(TRgb Color) { return QColor::fromRgb(Color); }

constexpr char kDecorative[] = "ostrelDecorative";
constexpr char kContainer[] = "ostrelContainer";

class TElidedLabelAccessible final : public QAccessibleWidget {
public:
  explicit TElidedLabelAccessible(TElidedLabel* Label) : QAccessibleWidget(Label, QAccessible::StaticText) {}
  QString text(QAccessible::Text Kind) const override {
    if (Kind == QAccessible::Name && widget()->accessibleName().isEmpty())
      return static_cast<const TElidedLabel*>(widget())->Text();
    return QAccessibleWidget::text(Kind);
  }
};

class TDecorativeAccessible final : public QAccessibleWidget {
public:
  explicit TDecorativeAccessible(QWidget* Widget) : QAccessibleWidget(Widget, QAccessible::Graphic) {}
  QAccessible::State state() const override {
    QAccessible::State State = QAccessibleWidget::state();
    State.invisible = true;
    State.focusable = false;
    return State;
  }
};

class TContainerAccessible final : public QAccessibleWidget {
public:
  explicit TContainerAccessible(QWidget* Widget) : QAccessibleWidget(Widget, QAccessible::Client) {}
  QString text(QAccessible::Text Kind) const override {
    return Kind == QAccessible::Name ? widget()->accessibleName() : QAccessibleWidget::text(Kind);
  }
};

// An interface made before the widget's mark (by an event) is made again.
void Remake(QWidget* Widget) {
  if (QAccessibleInterface* Made = QAccessible::queryAccessibleInterface(Widget))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(Made));
}

QAccessibleInterface* Factory(const QString&, QObject* Object) {
  auto* Widget = qobject_cast<QWidget*>(Object);
  if (!Widget) return nullptr;
  if (Widget->property(kDecorative).toBool()) return new TDecorativeAccessible(Widget);
  if (Widget->property(kContainer).toBool()) return new TContainerAccessible(Widget);
  if (auto* Label = dynamic_cast<TElidedLabel*>(Widget)) return new TElidedLabelAccessible(Label);
  return nullptr;
}

}  // namespace

void InstallAccessibleFactory() {
  static const bool Installed = [] {
    QAccessible::installFactory(Factory);
    return true;
  }();
  (void)Installed;
}

void MarkDecorative(QWidget* Widget) {
  Widget->setProperty(kDecorative, true);
  Remake(Widget);
}

void MarkContainer(QWidget* Widget) {
  Widget->setProperty(kContainer, true);
  Remake(Widget);
}

// ---- Toggle ----

TToggleSwitch::TToggleSwitch(QWidget* Parent) : QAbstractButton(Parent) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
}

void TToggleSwitch::SetColors(const TToggleColors& On, const TToggleColors& Off) {
  FOn = On;
  FOff = Off;
  update();
}

void TToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  // Lines one pixel wide at 96 DPI, wider where the control is.
  const qreal Line = qMax<qreal>(1.0, height() / 20.0);
  const QRectF Track = QRectF(rect()).adjusted(Line / 2, Line / 2, -Line / 2, -Line / 2);
  const qreal Radius = Track.height() / 2;
  const TToggleColors& Colors = isChecked() ? FOn : FOff;
  Painter.setPen(QPen(Rgb(Colors.Frame), Line));
  Painter.setBrush(Rgb(Colors.Track));
  Painter.drawRoundedRect(Track, Radius, Radius);

  const qreal Inset = Line + height() * 0.15;
  const qreal Thumb = height() - 2 * Inset;
  const qreal Left = isChecked() ? width() - Inset - Thumb : Inset;
  Painter.setPen(Qt::NoPen);
  Painter.setBrush(Rgb(Colors.Thumb));
  Painter.drawEllipse(QRectF(Left, Inset, Thumb, Thumb));

  // The focus shows once the keyboard moved it, as on Windows.
  if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
    const QRectF Focus = Track.adjusted(Line * 2, Line * 2, -Line * 2, -Line * 2);
    QPen Dotted(Rgb(Colors.Focus), 1, Qt::DotLine);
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
  if (Text == FText) return;
  FText = Text;
  update();
  if (accessibleName().isEmpty()) {
    QAccessibleEvent Changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&Changed);
  }
}

QString TElidedLabel::ShownText() const { return fontMetrics().elidedText(FText, Qt::ElideRight, width()); }

void TElidedLabel::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setPen(palette().color(QPalette::WindowText));
  Painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ShownText());
}

}  // namespace ostrel
