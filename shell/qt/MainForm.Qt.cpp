/*
 * Implements the Qt window as a view of the form. The constructor builds every control from the
 * MainControls table, the tray menu from TrayMenu, and two timers, and wires each signal to a
 * handler on FForm; each handler is skipped while no form is attached. The window's DPI is read
 * from its screen once the native window exists, and fonts, colours and layout are applied again
 * when the screen, its DPI or the desktop palette changes. The IMainView setters find a widget by
 * its TMainControl id and act according to its Qt type. UpdateLayout takes its places from
 * PlaceMainForm, which measures through TMetrics with the same fonts the controls use.
 */
#include "shell/qt/MainForm.Qt.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include "secure/Agent.Strings.h"
#include "shell/MainForm.h"

namespace ostrel {
namespace {

using C = TMainControl;

// In Qt 6, fromStdString reads the bytes as UTF-8.
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// Buttons, check boxes, group boxes and menu items take "&" as the mark of
// an access key; the texts shown there are plain.
QString Plain(const std::string& Text) { return Q(Text).replace(u'&', QStringLiteral("&&")); }

// TRect gives left, top, width and height in the parent's coordinates.
void Place(QWidget* Widget, const TRect& Rect) { Widget->setGeometry(Rect.Left, Rect.Top, Rect.Width, Rect.Height); }

// A new control of Kind, as the window's table and its rows' table describe
// them.
QWidget* NewControl(QWidget* Parent, TControlKind Kind, TTextFit Fit, TTextAlign Align) {
  // The callers use the result at once, so each kind the tables name needs a case here.
  switch (Kind) {
    case TControlKind::ckPanel: {
      auto* Panel = new QWidget(Parent);
      MarkContainer(Panel);
      return Panel;
    }
    // imgIcon is cast to QLabel in ApplyDpi, so an image's style must not ask for tfElide.
    case TControlKind::ckImage:
    case TControlKind::ckLabel: {
      if (Fit == TTextFit::tfElide) return new TElidedLabel(Parent);
      auto* Label = new QLabel(Parent);
      // Texts from the network (the last request, interface names) are
      // shown as they are, never as markup.
      Label->setTextFormat(Qt::PlainText);
      // Without tfWrap the label stays on one line and QLabel clips what does not fit.
      Label->setWordWrap(Fit == TTextFit::tfWrap);
      // Images are centred both ways. Centred text keeps AlignTop, so a label taller than its text
      // starts at its top. Left text keeps QLabel's default alignment.
      if (Kind == TControlKind::ckImage || Align == TTextAlign::taCenter)
        Label->setAlignment(Kind == TControlKind::ckImage ? Qt::AlignCenter : Qt::AlignHCenter | Qt::AlignTop);
      else if (Align == TTextAlign::taRight)
        Label->setAlignment(Qt::AlignRight | Qt::AlignTop);
      return Label;
    }
    case TControlKind::ckDot: return new TStatusDot(Parent);
    case TControlKind::ckToggle: return new TToggleSwitch(Parent);
    case TControlKind::ckLine: {
      auto* Line = new QFrame(Parent);
      // A horizontal rule.
      Line->setFrameShape(QFrame::HLine);
      Line->setFrameShadow(QFrame::Sunken);
      return Line;
    }
    case TControlKind::ckGroup: return new QGroupBox(Parent);
    case TControlKind::ckButton: return new QPushButton(Parent);
    case TControlKind::ckCheckBox: return new QCheckBox(Parent);
  }
  // Reached only for a value outside the enum.
  return nullptr;
}

// Reads a caption back for TMetrics. TElidedLabel declares no Q_OBJECT, so it is found with
// dynamic_cast.
QString TextOf(const QWidget* Widget) {
  if (auto* Label = qobject_cast<const QLabel*>(Widget)) return Label->text();
  if (auto* Elided = dynamic_cast<const TElidedLabel*>(Widget)) return Elided->Text();
  if (auto* Button = qobject_cast<const QAbstractButton*>(Widget)) return Button->text();
  if (auto* Group = qobject_cast<const QGroupBox*>(Widget)) return Group->title();
  return {};
}

}  // namespace

// Eight PNG sizes from the resources; QIcon picks the nearest one for each size it is asked for.
QIcon AgentIcon() {
  QIcon Icon;
  for (int Size : {16, 22, 24, 32, 48, 64, 128, 256})
    Icon.addFile(QStringLiteral(":/icons/%1x%1/ostrel-agent.png").arg(Size), QSize(Size, Size));
  return Icon;
}

// The order matters. Controls exist before ApplyDpi and ApplyColors touch them, and create() must
// run before windowHandle(), which has no window until then. The closing FollowScreen calls
// ScreenChanged, which returns early because FDpi already matches, so the first layout happens in
// showEvent.
TQtMainView::TQtMainView(std::function<bool()> TrayAvailable) : FTrayAvailable(std::move(TrayAvailable)) {
  setObjectName(QStringLiteral("frmMain"));
  // A fixed size with a minimize box and no maximize box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowIcon(AgentIcon());
  InstallAccessibleFactory();
  CreateControls();
  ConnectControls();
  CreateTray();
  // Id is captured by an init-capture, since a structured binding cannot be captured by name
  // before C++20.
  for (auto [Timer, Id] : {std::pair{&FStatusTimer, TMainTimer::tmrStatus}, {&FCopyTimer, TMainTimer::tmrCopy}})
    connect(Timer, &QTimer::timeout, this, [this, Id = Id] {
      if (FForm) FForm->TimerFired(Id);
    });
  // The window's screen decides its DPI; it is known once the window exists.
  create();
  // Rounded logical DPI: 96 at 100 % scaling, 144 at 150 %.
  FDpi = qRound(windowHandle()->screen()->logicalDotsPerInch());
  ApplyDpi();
  ApplyColors();
  // Fires when the window moves to another screen; FollowScreen then watches that screen's DPI
  // instead.
  connect(windowHandle(), &QWindow::screenChanged, this, &TQtMainView::FollowScreen);
  FollowScreen();
}

// Pops every override cursor this view pushed, so no wait cursor outlives it.
TQtMainView::~TQtMainView() {
  while (FWaitCursors > 0) SetWaitCursor(false);
}

void TQtMainView::CreateControls() {
  // The table lists each parent before the controls inside it, because Control only finds controls
  // created so far.
  for (const TControlStyle& Style : MainControls()) {
    QWidget* Parent = Style.Parent == C::frmMain ? this : Control(Style.Parent);
    QWidget* Widget = NewControl(Parent, Style.Kind, Style.Fit, Style.Align);
    Widget->setObjectName(QString::fromLatin1(Style.Name));
    // Stays hidden until SetVisible shows it.
    if (Style.Hidden) Widget->hide();
    FControls[Style.Control] = Widget;
  }
  // The fix the ICMP note shows can be selected and copied.
  static_cast<QLabel*>(Control(C::lblIcmpNote))->setTextInteractionFlags(Qt::TextSelectableByMouse);
  static_cast<QLabel*>(Control(C::lblEnabled))->setBuddy(Control(C::tglEnabled));  // labelled-by, for screen readers

  // Ctrl+Q, as in every desktop program, is "Quit" from the window: where
  // the desktop shows no tray, it is the way to end the agent.
  auto* Quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  connect(Quit, &QShortcut::activated, this, [this] {
    if (FForm) FForm->miQuitClick();
  });

  // Only the fixed links. SetAddressRows puts the row buttons between tglEnabled and btnCopyCode.
  setTabOrder(Control(C::tglEnabled), Control(C::btnCopyCode));
  setTabOrder(Control(C::btnCopyCode), Control(C::btnNewCode));
  setTabOrder(Control(C::btnNewCode), Control(C::chkAutostart));
}

void TQtMainView::ConnectControls() {
  // Every change of the switch's and the check box's state, not only
  // clicks: a screen reader's "toggle" action changes them without a click.
  // The rules ignore their own changes.
  connect(static_cast<TToggleSwitch*>(Control(C::tglEnabled)), &QAbstractButton::toggled, this, [this](bool On) {
    if (FForm) FForm->tglEnabledClick(On);
  });
  connect(static_cast<QCheckBox*>(Control(C::chkAutostart)), &QCheckBox::toggled, this, [this](bool Checked) {
    if (FForm) FForm->chkAutostartClick(Checked);
  });
  connect(static_cast<QPushButton*>(Control(C::btnCopyCode)), &QPushButton::clicked, this, [this] {
    if (FForm) FForm->btnCopyCodeClick(C::btnCopyCode);
  });
  connect(static_cast<QPushButton*>(Control(C::btnNewCode)), &QPushButton::clicked, this, [this] {
    if (FForm) FForm->btnNewCodeClick();
  });
}

void TQtMainView::CreateTray() {
  FTrayIcon = new QSystemTrayIcon(AgentIcon(), this);
  FTrayIcon->setObjectName(QStringLiteral("TrayIcon"));
  FTrayMenu = new QMenu(this);
  FTrayMenu->setObjectName(QStringLiteral("pmTray"));
  for (const TMenuItemStyle& Style : TrayMenu()) {
    // Separators also enter FMenuItems under their id.
    QAction* Item = Style.Separator ? FTrayMenu->addSeparator() : FTrayMenu->addAction(QString());
    Item->setObjectName(QString::fromLatin1(Style.Name));
    Item->setEnabled(Style.Enabled);
    Item->setCheckable(Style.Checkable);
    // The default action is shown in bold.
    if (Style.Default) FTrayMenu->setDefaultAction(Item);  // shown bold
    if (!Style.Separator)
      connect(Item, &QAction::triggered, this, [this, Which = Style.Item] {
        if (FForm) FForm->TrayMenuClick(Which);
      });
    // SetText and SetChecked look in this map before FControls, because menu items are not
    // widgets.
    FMenuItems[Style.Item] = Item;
  }
  FTrayIcon->setContextMenu(FTrayMenu);
  // Lets the form update the items just before the menu appears.
  connect(FTrayMenu, &QMenu::aboutToShow, this, [this] {
    if (FForm) FForm->pmTrayPopup();
  });
  connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
    // Only a plain activation (Trigger) is forwarded; the context menu opens on its own.
    if (FForm && Reason == QSystemTrayIcon::Trigger) FForm->TrayIconClick();
  });
}

// Hidden with a tray shows nothing but the tray icon. Without a tray, the window starts minimised
// so it is still in the taskbar.
void TQtMainView::ShowAtStart(bool StartHidden) {
  if (!StartHidden)
    ShowWindow();
  else if (!FTrayAvailable())
    showMinimized();
}

// ---- DPI, fonts and colours ----

void TQtMainView::FollowScreen() {
  // Drops the previous screen's DPI connection. An unset connection is ignored.
  disconnect(FScreenDpi);
  if (QScreen* Screen = windowHandle()->screen())
    FScreenDpi = connect(Screen, &QScreen::logicalDotsPerInchChanged, this, &TQtMainView::ScreenChanged);
  ScreenChanged();
}

// Relays out only when the rounded DPI changes. For example, going from 96 to 144 rebuilds the
// fonts, rescales the toggle and the icon, and resizes the window.
void TQtMainView::ScreenChanged() {
  const int Dpi = qRound(windowHandle()->screen()->logicalDotsPerInch());
  if (Dpi == FDpi) return;
  FDpi = Dpi;
  ApplyDpi();
  UpdateLayout();
}

void TQtMainView::ApplyDpi() {
  // Every control gets its font itself: after a move to another screen, Qt
  // no longer passes a window's new font on to its children. The tray menu
  // keeps the desktop's.
  setFont(RoleFont(TFontRole::frText, FDpi));
  // Each control gets the font of its own role.
  for (const TControlStyle& Style : MainControls()) Control(Style.Control)->setFont(RoleFont(Style.Font, FDpi));
  for (std::size_t Row = 0; Row < FRows.size(); ++Row)
    for (const TRowPartStyle& Part : RowParts()) RowPart(Row, Part.Part)->setFont(RoleFont(Part.Font, FDpi));
  static_cast<TToggleSwitch*>(Control(C::tglEnabled))->SetDpi(FDpi);
  const int Icon = ScaleLength(48, FDpi);
  // Passing devicePixelRatioF gives the pixmap enough pixels for a scaled display.
  static_cast<QLabel*>(Control(C::imgIcon))->setPixmap(AgentIcon().pixmap(QSize(Icon, Icon), devicePixelRatioF()));
}

// Every other role gets a fixed RGB from FColors, which ApplyColors sets again each time the
// palette changes.
void TQtMainView::SetTextColor(QWidget* Widget, TColorRole Role) const {
  // Texts in the window's text colour follow the palette as they are.
  if (Role == TColorRole::crText) return;
  QPalette Palette = Widget->palette();
  Palette.setColor(QPalette::WindowText, QColor::fromRgb(TextColor(FColors, Role)));
  Widget->setPalette(Palette);
}

void TQtMainView::ApplyColors() {
  // The application's palette, not the window's: the window's own carries
  // what ApplyColors set before.
  const QPalette Desktop = QApplication::palette(this);
  // QRgb is 0xAARRGGBB; the mask keeps 0xRRGGBB, so 0xFF303030 becomes 0x303030.
  auto Rgb = [&](QPalette::ColorRole Role) { return static_cast<TRgb>(Desktop.color(Role).rgb() & 0xFFFFFF); };
  TSystemColors System;
  System.Window = Rgb(QPalette::Window);
  System.WindowText = Rgb(QPalette::WindowText);
  System.Highlight = Rgb(QPalette::Highlight);
  System.HighlightText = Rgb(QPalette::HighlightedText);
  // The system's grey text: the palette's placeholder colour, laid on the
  // window's colour where it is translucent.
  const QColor Placeholder = Desktop.color(QPalette::PlaceholderText);
  const QColor Window = Desktop.color(QPalette::Window);
  // A fully opaque placeholder is used unchanged. Black at alpha 0.5 on a white window gives a
  // mid-grey.
  const qreal A = Placeholder.alphaF();
  System.GrayText = QColor::fromRgbF(Placeholder.redF() * A + Window.redF() * (1 - A),
                                     Placeholder.greenF() * A + Window.greenF() * (1 - A),
                                     Placeholder.blueF() * A + Window.blueF() * (1 - A))
                        .rgb() &
                    0xFFFFFF;
  // FColors feeds the text colours, the toggle and the dot below.
  FColors = MainColors(System);

  // Any PaletteChange that reaches the window during this pass comes from the pass itself. The
  // flag keeps changeEvent from starting another pass inside it.
  FApplyingColors = true;
  for (const TControlStyle& Style : MainControls()) SetTextColor(Control(Style.Control), Style.Color);
  for (std::size_t Row = 0; Row < FRows.size(); ++Row)
    for (const TRowPartStyle& Part : RowParts()) SetTextColor(RowPart(Row, Part.Part), Part.Color);
  static_cast<TToggleSwitch*>(Control(C::tglEnabled))->SetColors(FColors.ToggleOn, FColors.ToggleOff);
  // Uses the remembered FDot, since the dot's state was set before the palette changed.
  static_cast<TStatusDot*>(Control(C::shpStatus))->SetColor(QColor::fromRgb(FColors.DotColor(FDot)));
  FApplyingColors = false;
}

void TQtMainView::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  // ApplicationPaletteChange arrives when the desktop's scheme changes; PaletteChange arrives when
  // this widget's own palette changes.
  if ((Event->type() == QEvent::PaletteChange || Event->type() == QEvent::ApplicationPaletteChange) &&
      !FApplyingColors)
    ApplyColors();
}

// ---- IMainView ----

QWidget* TQtMainView::Control(TMainControl Control) const {
  // The window itself is not in FControls. const_cast is used because this const lookup returns a
  // widget that callers can change.
  if (Control == C::frmMain) return const_cast<TQtMainView*>(this);
  const auto Found = FControls.find(Control);
  // An unknown id gives nullptr; SetHint, SetVisible and SetAccessible check for it.
  return Found == FControls.end() ? nullptr : Found->second;
}

void TQtMainView::SetText(TMainControl Which, const std::string& Text) {
  // Menu items are checked first because their ids are not in FControls.
  if (const auto Item = FMenuItems.find(Which); Item != FMenuItems.end()) return Item->second->setText(Plain(Text));
  QWidget* Widget = Control(Which);
  // Dispatches on the widget's type. The dot, the line and panels take no text.
  if (Widget == this)
    setWindowTitle(Q(Text));
  else if (auto* Label = qobject_cast<QLabel*>(Widget))
    Label->setText(Q(Text));
  else if (auto* Elided = dynamic_cast<TElidedLabel*>(Widget))
    Elided->SetText(Q(Text));
  else if (auto* Button = qobject_cast<QAbstractButton*>(Widget))
    Button->setText(Plain(Text));
  else if (auto* Group = qobject_cast<QGroupBox*>(Widget))
    Group->setTitle(Plain(Text));
}

void TQtMainView::SetHint(TMainControl Which, const std::string& Text) {
  if (QWidget* Widget = Control(Which)) Widget->setToolTip(Q(Text));
}

void TQtMainView::SetVisible(TMainControl Which, bool Visible) {
  if (QWidget* Widget = Control(Which)) Widget->setVisible(Visible);
}

// For the toggle and the check box, a change of state emits toggled, which reaches the form's
// handler.
void TQtMainView::SetChecked(TMainControl Which, bool Checked) {
  if (const auto Item = FMenuItems.find(Which); Item != FMenuItems.end()) return Item->second->setChecked(Checked);
  if (auto* Button = qobject_cast<QAbstractButton*>(Control(Which))) Button->setChecked(Checked);
}

// Remembered so ApplyColors can recolour the dot in a new palette.
void TQtMainView::SetStatusDot(TStatusKind Kind) {
  FDot = Kind;
  static_cast<TStatusDot*>(Control(C::shpStatus))->SetColor(QColor::fromRgb(FColors.DotColor(Kind)));
}

void TQtMainView::SetAccessible(TMainControl Which, const TAccessible& Accessible) {
  QWidget* Widget = Control(Which);
  if (!Widget) return;
  // An empty name leaves the current name. Hidden only marks a widget and never unmarks it.
  if (!Accessible.Name.empty()) Widget->setAccessibleName(Q(Accessible.Name));
  if (Accessible.Hidden) MarkDecorative(Widget);
  // Live texts need nothing more: a label tells of every change of its text
  // (a name change), and Qt has no live regions for widgets.
}

void TQtMainView::SetAddressRows(const std::vector<TAddressRow>& Rows, const std::string& Empty) {
  // Out of the window at once, destroyed later: an old row may be in the
  // middle of delivering an event.
  for (const TRowWidgets& Old : FRows) {
    // The row's other parts are children of its panel and go with it.
    QWidget* Panel = Old[static_cast<std::size_t>(TRowPart::rpPanel)];
    Panel->setParent(nullptr);
    Panel->deleteLater();
  }
  FRows.clear();
  // The tab chain starts at the toggle, so the row buttons come between it and btnCopyCode.
  QWidget* Previous = Control(C::tglEnabled);
  for (std::size_t I = 0; I < Rows.size(); ++I) {
    const QString Index = QString::number(I);
    TRowWidgets Row{};
    for (const TRowPartStyle& Part : RowParts()) {
      // RowParts lists the panel first, at index 0, because the other parts take Row[0] as their
      // parent.
      QWidget* Parent = Part.Part == TRowPart::rpPanel ? Control(C::pnlAddresses) : Row[0];
      QWidget* Widget = NewControl(Parent, Part.Kind, Part.Fit, TTextAlign::taLeft);
      // For example, the part "lblAddress" in row 2 is named "lblAddress2".
      Widget->setObjectName(QString::fromLatin1(Part.Name) + Index);
      // Set here because ApplyDpi and ApplyColors only reach rows that already exist when they
      // run.
      Widget->setFont(RoleFont(Part.Font, FDpi));
      SetTextColor(Widget, Part.Color);
      Row[static_cast<std::size_t>(Part.Part)] = Widget;
    }
    auto* Button = static_cast<QPushButton*>(Row[static_cast<std::size_t>(TRowPart::rpButton)]);
    Button->setText(Plain(Rows[I].CopyCaption));
    Button->setAccessibleName(Q(Rows[I].CopyName));
    connect(Button, &QPushButton::clicked, this, [this, I] {
      if (FForm) FForm->AddressCopyClick(static_cast<int>(I));
    });
    // The interface's whole name, also where the label cuts it.
    auto* Address = static_cast<QLabel*>(Row[static_cast<std::size_t>(TRowPart::rpAddress)]);
    Address->setText(Q(Rows[I].Address));
    // The address label also shows the interface name as its tooltip.
    Address->setToolTip(Q(Rows[I].InterfaceName));
    auto* Interface = static_cast<TElidedLabel*>(Row[static_cast<std::size_t>(TRowPart::rpInterface)]);
    Interface->SetText(Q(Rows[I].InterfaceName));
    Interface->setToolTip(Q(Rows[I].InterfaceName));
    // A child added to a widget that is already shown stays hidden until it is shown.
    Row[0]->show();
    setTabOrder(Previous, Button);
    Previous = Button;
    FRows.push_back(Row);
  }
  // With no rows, Tab goes straight from the toggle to btnCopyCode.
  setTabOrder(Previous, Control(C::btnCopyCode));
  auto* NoAddress = static_cast<QLabel*>(Control(C::lblNoAddress));
  NoAddress->setText(Q(Empty));
  // The new rows get their places only at the next UpdateLayout.
  NoAddress->setVisible(Rows.empty());
}

void TQtMainView::SetCopyCaption(TCopyButton Button, const std::string& Caption, const std::string& Name) {
  QWidget* Target = nullptr;
  // A negative row means the main code button. A row past FRows, such as one from a list already
  // replaced, is ignored.
  if (Button.Row < 0)
    Target = Control(C::btnCopyCode);
  else if (static_cast<std::size_t>(Button.Row) < FRows.size())
    Target = RowPart(static_cast<std::size_t>(Button.Row), TRowPart::rpButton);
  if (!Target) return;
  static_cast<QPushButton*>(Target)->setText(Plain(Caption));
  Target->setAccessibleName(Q(Name));
}

int TQtMainView::TMetrics::LineHeight(TFontRole Role) const {
  // Measures with the same RoleFont at the same DPI that ApplyDpi gives the controls, so the
  // measured sizes match what is drawn.
  return QFontMetrics(RoleFont(Role, FView.FDpi)).height();
}

int TQtMainView::TMetrics::TextWidth(TFontRole Role, const std::string& Text) const {
  return QFontMetrics(RoleFont(Role, FView.FDpi)).horizontalAdvance(Q(Text));
}

int TQtMainView::TMetrics::WrappedHeight(TFontRole Role, const std::string& Text, int Width) const {
  // A zero-height rect with word wrap gives the height of the text once wrapped at Width.
  return QFontMetrics(RoleFont(Role, FView.FDpi))
      .boundingRect(QRect(0, 0, Width, 0), Qt::AlignLeft | Qt::TextWordWrap, Q(Text))
      .height();
}

// The size hint follows the check box's current font and text.
int TQtMainView::TMetrics::CheckBoxHeight() const { return FView.Control(C::chkAutostart)->sizeHint().height(); }

std::string TQtMainView::TMetrics::Text(TMainControl Control) const {
  return TextOf(FView.Control(Control)).toStdString();
}

// isHidden reads the widget's own flag, so the layout can measure before the window is shown.
bool TQtMainView::TMetrics::Shown(TMainControl Control) const { return !FView.Control(Control)->isHidden(); }

std::vector<std::string> TQtMainView::TMetrics::RowAddresses() const {
  std::vector<std::string> Addresses;
  // One address per row, read back from the labels in row order.
  for (std::size_t Row = 0; Row < FView.FRows.size(); ++Row)
    Addresses.push_back(TextOf(FView.RowPart(Row, TRowPart::rpAddress)).toStdString());
  return Addresses;
}

void TQtMainView::UpdateLayout() {
  const TPlacement P = PlaceMainForm(FMetrics, FDpi);
  // Each style names, by member pointer, its rectangle in the placement. P.Rows is indexed like
  // FRows.
  for (const TControlStyle& Style : MainControls()) Place(Control(Style.Control), P.Main.*Style.Place);
  for (std::size_t Row = 0; Row < FRows.size(); ++Row)
    for (const TRowPartStyle& Part : RowParts()) Place(RowPart(Row, Part.Part), P.Rows[Row].*Part.Place);
  // A fixed size, so the user cannot resize the window.
  setFixedSize(P.Main.ClientWidth, P.Main.ClientHeight);
}

void TQtMainView::SetTrayTooltip(const std::string& Text) { FTrayIcon->setToolTip(Q(Text)); }

void TQtMainView::SetTrayIconVisible(bool Visible) { FTrayIcon->setVisible(Visible); }

// The counter matches Qt's stack of override cursors. A false without a matching true is ignored.
void TQtMainView::SetWaitCursor(bool Waiting) {
  if (Waiting) {
    ++FWaitCursors;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (FWaitCursors > 0) {
    --FWaitCursors;
    QApplication::restoreOverrideCursor();
  }
}

bool TQtMainView::Confirm(const TQuestion& Question) {
  QMessageBox Box(QMessageBox::Question, Q(Question.Title), Q(Question.Text), QMessageBox::NoButton,
                  isVisible() ? this : nullptr);
  Box.setTextFormat(Qt::PlainText);
  QPushButton* Yes = Box.addButton(Q(Question.Yes), QMessageBox::YesRole);
  QPushButton* No = Box.addButton(Q(Question.No), QMessageBox::NoRole);
  // Enter and Escape both answer No; any answer but clicking Yes returns false.
  Box.setDefaultButton(No);
  Box.setEscapeButton(No);
  Box.exec();
  return Box.clickedButton() == Yes;
}

void TQtMainView::CopyToClipboard(const std::string& Text) { QGuiApplication::clipboard()->setText(Q(Text)); }

void TQtMainView::ReportError(const std::string& Message) {
  QMessageBox Box(QMessageBox::Critical, Q(UiText(TextProductName)), Q(Message), QMessageBox::Ok,
                  isVisible() ? this : nullptr);
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}

void TQtMainView::ShowWindow() {
  // Centred on the first show only; later shows keep where the user moved the window. With an area
  // of 1920×1040 and a 400×600 window, it lands at about (760, 220).
  if (!FShownOnce) {
    FShownOnce = true;
    const QRect Area = windowHandle()->screen()->availableGeometry();
    move(Area.center() - QPoint(width() / 2, height() / 2));
  }
  // Clears the minimised state, which show() alone would keep.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TQtMainView::HideWindow() {
  // Without a tray, a hidden window could not be reached, so it is minimised instead.
  if (FTrayAvailable())
    hide();
  else
    showMinimized();
}

// Goes through closeEvent and its query to the form.
void TQtMainView::CloseWindow() { close(); }

QTimer& TQtMainView::Timer(TMainTimer Timer) {
  switch (Timer) {
    case TMainTimer::tmrStatus: return FStatusTimer;
    // Every value other than tmrStatus, including any outside the enum, gives the copy timer.
    case TMainTimer::tmrCopy: break;
  }
  return FCopyTimer;
}

// QTimer::start also restarts a timer that is already running.
void TQtMainView::StartTimer(TMainTimer Which, uint32_t Ms) { Timer(Which).start(static_cast<int>(Ms)); }

void TQtMainView::StopTimer(TMainTimer Which) { Timer(Which).stop(); }

void TQtMainView::closeEvent(QCloseEvent* Event) {
  // The form decides. An accepted close also ends the event loop, because the application does not
  // quit when its last window closes.
  if (FForm && !FForm->FormCloseQuery()) return Event->ignore();
  Event->accept();
  QCoreApplication::quit();
}

void TQtMainView::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  // Places the controls on every show; ScreenChanged lays out only on a DPI change.
  UpdateLayout();
}

}  // namespace ostrel
