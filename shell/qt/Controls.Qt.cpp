/*
 * Qt's side of the custom controls: an accessibility factory, the font for a role, and three
 * painted widgets (toggle switch, status dot, label that elides its text). MarkDecorative and
 * MarkContainer set a property on a widget and drop any interface Qt already made for it, so the
 * next query goes through Factory and sees the mark. The marks only take effect once
 * InstallAccessibleFactory has run. TElidedLabel paints a shortened text but gives assistive
 * technology its full text while it has no accessible name.
 */
#include "shell/qt/Controls.Qt.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QVariant>

namespace ostrel {
namespace {

QColor Rgb(TRgb Color) { return QColor::fromRgb(Color); }

// Property names that Factory reads; a widget carrying both is treated as decorative, because that
// one is checked first.
constexpr char kDecorative[] = "ostrelDecorative";
constexpr char kContainer[] = "ostrelContainer";

class TElidedLabelAccessible final : public QAccessibleWidget {
public:
  explicit TElidedLabelAccessible(TElidedLabel* Label) : QAccessibleWidget(Label, QAccessible::StaticText) {}
  QString text(QAccessible::Text Kind) const override {
    // Without an accessible name, the name is the full text, not the elided one on screen.
    if (Kind == QAccessible::Name && widget()->accessibleName().isEmpty())
      return static_cast<const TElidedLabel*>(widget())->Text();
    return QAccessibleWidget::text(Kind);
  }
};

class TDecorativeAccessible final : public QAccessibleWidget {
public:
  explicit TDecorativeAccessible(QWidget* Widget) : QAccessibleWidget(Widget, QAccessible::Graphic) {}
  // Marked invisible and unfocusable, so screen readers skip the decoration.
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
    // The name comes only from accessibleName; every other text comes from the base class.
    return Kind == QAccessible::Name ? widget()->accessibleName() : QAccessibleWidget::text(Kind);
  }
};

// An interface made before the widget's mark (by an event) is made again.
void Remake(QWidget* Widget) {
  // Deleting the cached interface makes Qt query the factories again the next time.
  if (QAccessibleInterface* Made = QAccessible::queryAccessibleInterface(Widget))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(Made));
}

QAccessibleInterface* Factory(const QString&, QObject* Object) {
  auto* Widget = qobject_cast<QWidget*>(Object);
  // Returning null leaves the widget to Qt's own interfaces.
  if (!Widget) return nullptr;
  if (Widget->property(kDecorative).toBool()) return new TDecorativeAccessible(Widget);
  if (Widget->property(kContainer).toBool()) return new TContainerAccessible(Widget);
  // Checked after the marks, so a marked elided label gets the marked interface.
  if (auto* Label = dynamic_cast<TElidedLabel*>(Widget)) return new TElidedLabelAccessible(Label);
  return nullptr;
}

}  // namespace

QFont RoleFont(TFontRole Role, int Dpi) {
  const TFontSpec Spec = FontSpec(Role);
  const QString Face = QString::fromLatin1(Spec.Face);
  // Uses the system's fixed or general family when the named face is not installed.
  QFont Font(QFontDatabase::hasFamily(Face)
                 ? Face
                 : QFontDatabase::systemFont(Spec.Monospace ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont)
                       .family());
  if (Spec.Monospace) Font.setStyleHint(QFont::Monospace);
  Font.setPixelSize(FontPixels(Role, Dpi));
  Font.setWeight(static_cast<QFont::Weight>(Spec.Weight));
  return Font;
}

void InstallAccessibleFactory() {
  // The static initialiser installs the factory once, however often this is called.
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

void TToggleSwitch::SetDpi(int Dpi) {
  FDpi = Dpi;
  update();
}

void TToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  const TToggleShape Shape = ToggleShape(width(), height(), FDpi, isChecked());
  auto F = [](const TRect& R) { return QRectF(R.Left, R.Top, R.Width, R.Height); };
  // The pen runs on the middle of its line: half a line inside the track.
  const qreal Line = Shape.Line;
  const QRectF Track = F(Shape.Track).adjusted(Line / 2, Line / 2, -Line / 2, -Line / 2);
  const TToggleColors& Colors = isChecked() ? FOn : FOff;
  Painter.setPen(QPen(Rgb(Colors.Frame), Line));
  Painter.setBrush(Rgb(Colors.Track));
  Painter.drawRoundedRect(Track, Track.height() / 2, Track.height() / 2);

  Painter.setPen(Qt::NoPen);
  Painter.setBrush(Rgb(Colors.Thumb));
  Painter.drawEllipse(F(Shape.Thumb));

  // The focus shows once the keyboard moved it, as on Windows.
  if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
    // The half-pixel inset puts the 1-pixel pen on pixel centres, which keeps the dotted line
    // sharp.
    const QRectF Focus = F(Shape.Focus).adjusted(0.5, 0.5, -0.5, -0.5);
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
  // The dot fills the widget's whole rectangle, so its size is set by the layout.
  Painter.drawEllipse(QRectF(rect()));
}

// ---- Label with ellipsis ----

TElidedLabel::TElidedLabel(QWidget* Parent) : QWidget(Parent) {}

void TElidedLabel::SetText(const QString& Text) {
  // Unchanged text returns early, with no repaint and no announcement.
  if (Text == FText) return;
  FText = Text;
  update();
  // The accessible name follows the text only while no explicit name is set, so NameChanged is
  // sent only then.
  if (accessibleName().isEmpty()) {
    QAccessibleEvent Changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&Changed);
  }
}

// The text is cut at the current width; FText keeps it whole.
QString TElidedLabel::ShownText() const { return fontMetrics().elidedText(FText, Qt::ElideRight, width()); }

void TElidedLabel::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setPen(palette().color(QPalette::WindowText));
  Painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ShownText());
}

}  // namespace ostrel
