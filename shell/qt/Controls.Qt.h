#pragma once
// The controls the Qt window draws itself, in the colours of
// MainForm.Colors.h and the shapes of MainForm.Style.h: the on/off toggle,
// the status dot, and a one-line label that ends in an ellipsis when its
// text does not fit; the window's fonts; and what a screen reader is told of
// them.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include "shell/MainForm.Colors.h"
#include "shell/MainForm.Style.h"

namespace ostrel {

// The font of Role at Dpi: its face where it is installed (as on Windows),
// else the desktop's font of that kind; monospaced faces stand in for
// Consolas, also one that fontconfig does not call monospaced for its
// glyphs of other widths (Noto Sans Mono): the code and the addresses use
// none of those.
QFont RoleFont(TFontRole Role, int Dpi);

// Lets screen readers know the controls below: the label with ellipsis as a
// label named by its whole text, and the widgets marked with
// MarkDecorative as hidden pictures. Once per application.
void InstallAccessibleFactory();
// Decoration that a screen reader leaves out (shown as an invisible
// picture: Qt cannot take a widget out of the tree).
void MarkDecorative(QWidget* Widget);
// A panel that only holds controls: no name of its own (Qt would give a
// panel inside a group box the group's caption).
void MarkContainer(QWidget* Widget);

// An on/off switch without a caption: a rounded track with a round thumb,
// at the right while on. Tab reaches it, Space and a click flip it (both
// emit clicked), and a dotted frame inside the track shows the focus once
// the keyboard has moved it.
// A screen reader finds a check box, named by its accessible name, with its
// state, and hears each change of the state.
class TToggleSwitch final : public QAbstractButton {
public:
  explicit TToggleSwitch(QWidget* Parent);
  void SetColors(const TToggleColors& On, const TToggleColors& Off);
  // The DPI its shape is scaled for.
  void SetDpi(int Dpi);

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  TToggleColors FOn{}, FOff{};
  int FDpi = 96;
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
// label; the text colour is the palette's WindowText. A screen reader reads
// the whole text, and hears when it changes.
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
