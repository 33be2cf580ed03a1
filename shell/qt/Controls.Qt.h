#pragma once
// The controls the Qt window draws itself, in the colours of MainForm.h: the
// on/off toggle, the status dot, and a one-line label that ends in an
// ellipsis when its text does not fit.
#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

namespace ostrel {

// An on/off switch without a caption: a rounded track with a round thumb,
// at the right while on. Tab reaches it, Space and a click flip it (both
// emit clicked), and a dotted frame inside the track shows the focus once
// the keyboard has moved it.
// On: track and frame kToggleOn, thumb kToggleThumb. Off: the track in the
// window's colour, frame and thumb in Grey.
class TToggleSwitch final : public QAbstractButton {
public:
  explicit TToggleSwitch(QWidget* Parent);
  void SetGrey(QColor Grey);

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  QColor FGrey;
};

// A filled circle without outline.
class TStatusDot final : public QWidget {
public:
  explicit TStatusDot(QWidget* Parent);
  void SetColor(QColor Color);
  QColor Color() const { return FColor; }

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  QColor FColor;
};

// Plain text on one line, cut with "…" at the end when it is wider than the
// label; the text colour is the palette's WindowText.
class TElidedLabel final : public QWidget {
public:
  explicit TElidedLabel(QWidget* Parent);
  void SetText(const QString& Text);
  const QString& Text() const { return FText; }
  // What the label shows at its current width.
  QString ShownText() const;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  QString FText;
};

}  // namespace ostrel
