#include "shell/qt/MainForm.Qt.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include "secure/Agent.Strings.h"

namespace ostrel {
namespace {

using C = TMainControl;

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// Buttons, check boxes, group boxes and menu items take "&" as the mark of
// an access key; the texts shown there are plain.
QString Plain(const std::string& Text) { return Q(Text).replace(u'&', QStringLiteral("&&")); }

// A family where it is installed, else the desktop's font of that kind.
QString Family(const char* Wanted, QFontDatabase::SystemFont Fallback) {
  return QFontDatabase::hasFamily(QString::fromLatin1(Wanted)) ? QString::fromLatin1(Wanted)
                                                               : QFontDatabase::systemFont(Fallback).family();
}

QLabel* NewLabel(QWidget* Parent, const char* Name) {
  auto* Label = new QLabel(Parent);
  Label->setObjectName(QString::fromLatin1(Name));
  // Texts from the network (the last request, interface names) are shown as
  // they are, never as markup.
  Label->setTextFormat(Qt::PlainText);
  return Label;
}

template <typename TWidget>
TWidget* Named(TWidget* Widget, const char* Name) {
  Widget->setObjectName(QString::fromLatin1(Name));
  return Widget;
}

void Place(QWidget* Widget, const TRect& Rect) { Widget->setGeometry(Rect.Left, Rect.Top, Rect.Width, Rect.Height); }

// The height of a word-wrapping label's text at Width, plus 2.
int WrappedHeight(const QLabel* Label, int Width) {
  return QFontMetrics(Label->font())
             .boundingRect(QRect(0, 0, Width, 0), Qt::AlignLeft | Qt::TextWordWrap, Label->text())
             .height() +
         2;
}

}  // namespace

QIcon AgentIcon() {
  QIcon Icon;
  for (int Size : {16, 22, 24, 32, 48, 64, 128, 256})
    Icon.addFile(QStringLiteral(":/icons/%1x%1/ostrel-agent.png").arg(Size), QSize(Size, Size));
  return Icon;
}

TQtMainView::TQtMainView(std::function<bool()> TrayAvailable) : FTrayAvailable(std::move(TrayAvailable)) {
  setObjectName(QStringLiteral("frmMain"));
  // A fixed size with a minimize box and no maximize box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowIcon(AgentIcon());
  InstallAccessibleFactory();
  CreateControls();
  CreateTray();
  for (auto [Timer, Id] : {std::pair{&FStatusTimer, TMainTimer::tmrStatus}, {&FCopyTimer, TMainTimer::tmrCopy}})
    connect(Timer, &QTimer::timeout, this, [this, Id = Id] {
      if (FForm) FForm->TimerFired(Id);
    });
  // The window's screen decides its DPI; it is known once the window exists.
  create();
  FDpi = qRound(windowHandle()->screen()->logicalDotsPerInch());
  ApplyFonts();
  ApplyColors();
  connect(windowHandle(), &QWindow::screenChanged, this, &TQtMainView::FollowScreen);
  FollowScreen();
}

TQtMainView::~TQtMainView() {
  while (FWaitCursors > 0) SetWaitCursor(false);
}

void TQtMainView::CreateControls() {
  pnlTop = Named(new QWidget(this), "pnlTop");
  imgIcon = NewLabel(pnlTop, "imgIcon");
  imgIcon->setAlignment(Qt::AlignCenter);
  lblTitle = NewLabel(pnlTop, "lblTitle");
  shpStatus = Named(new TStatusDot(pnlTop), "shpStatus");
  lblStatus = Named(new TElidedLabel(pnlTop), "lblStatus");
  lblEnabled = NewLabel(pnlTop, "lblEnabled");
  lblEnabled->setAlignment(Qt::AlignRight | Qt::AlignTop);
  tglEnabled = Named(new TToggleSwitch(pnlTop), "tglEnabled");
  lblEnabled->setBuddy(tglEnabled);  // labelled-by, for screen readers
  // Every change of the state, not only clicks: a screen reader's "toggle"
  // action changes it without a click. The rules ignore their own changes.
  connect(tglEnabled, &QAbstractButton::toggled, this, [this](bool On) {
    if (FForm) FForm->tglEnabledClick(On);
  });

  bvlTop = Named(new QFrame(this), "bvlTop");
  bvlTop->setFrameShape(QFrame::HLine);
  bvlTop->setFrameShadow(QFrame::Sunken);
  lblNameCaption = NewLabel(this, "lblNameCaption");
  lblName = NewLabel(this, "lblName");
  lblAddrCaption = NewLabel(this, "lblAddrCaption");
  pnlAddresses = Named(new QWidget(this), "pnlAddresses");
  lblNoAddress = NewLabel(pnlAddresses, "lblNoAddress");
  lblPortNote = NewLabel(this, "lblPortNote");
  lblPortNote->setWordWrap(true);
  lblPortNote->hide();
  lblIcmpNote = NewLabel(this, "lblIcmpNote");
  lblIcmpNote->setWordWrap(true);
  // The fix it shows can be selected and copied.
  lblIcmpNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblIcmpNote->hide();

  grpPairing = Named(new QGroupBox(this), "grpPairing");
  lblCode = NewLabel(grpPairing, "lblCode");
  lblCode->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  pnlCodeButtons = Named(new QWidget(grpPairing), "pnlCodeButtons");
  MarkContainer(pnlCodeButtons);
  btnCopyCode = Named(new QPushButton(pnlCodeButtons), "btnCopyCode");
  connect(btnCopyCode, &QPushButton::clicked, this, [this] {
    if (FForm) FForm->btnCopyCodeClick(C::btnCopyCode);
  });
  btnNewCode = Named(new QPushButton(pnlCodeButtons), "btnNewCode");
  connect(btnNewCode, &QPushButton::clicked, this, [this] {
    if (FForm) FForm->btnNewCodeClick();
  });
  lblHint = NewLabel(grpPairing, "lblHint");
  lblHint->setWordWrap(true);

  chkAutostart = Named(new QCheckBox(this), "chkAutostart");
  connect(chkAutostart, &QCheckBox::toggled, this, [this](bool Checked) {
    if (FForm) FForm->chkAutostartClick(Checked);
  });
  lblLastRequest = NewLabel(this, "lblLastRequest");
  lblLastRequest->hide();
  lblFooter = NewLabel(this, "lblFooter");
  lblFooter->setWordWrap(true);

  // Ctrl+Q, as in every desktop program, is "Quit" from the window: where
  // the desktop shows no tray, it is the way to end the agent.
  auto* Quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  connect(Quit, &QShortcut::activated, this, [this] {
    if (FForm) FForm->miQuitClick();
  });

  setTabOrder(tglEnabled, btnCopyCode);
  setTabOrder(btnCopyCode, btnNewCode);
  setTabOrder(btnNewCode, chkAutostart);
}

void TQtMainView::CreateTray() {
  TrayIcon = Named(new QSystemTrayIcon(AgentIcon(), this), "TrayIcon");
  pmTray = Named(new QMenu(this), "pmTray");
  miStatus = Named(pmTray->addAction(QString()), "miStatus");
  miStatus->setEnabled(false);  // information only
  pmTray->addSeparator();
  miCopyCode = Named(pmTray->addAction(QString()), "miCopyCode");
  miEnabled = Named(pmTray->addAction(QString()), "miEnabled");
  miEnabled->setCheckable(true);
  miShow = Named(pmTray->addAction(QString()), "miShow");
  pmTray->setDefaultAction(miShow);  // shown bold
  pmTray->addSeparator();
  miQuit = Named(pmTray->addAction(QString()), "miQuit");
  TrayIcon->setContextMenu(pmTray);

  connect(pmTray, &QMenu::aboutToShow, this, [this] {
    if (FForm) FForm->pmTrayPopup();
  });
  connect(miCopyCode, &QAction::triggered, this, [this] {
    if (FForm) FForm->btnCopyCodeClick(C::miCopyCode);
  });
  connect(miEnabled, &QAction::triggered, this, [this] {
    if (FForm) FForm->miEnabledClick();
  });
  connect(miShow, &QAction::triggered, this, [this] {
    if (FForm) FForm->miShowClick();
  });
  connect(miQuit, &QAction::triggered, this, [this] {
    if (FForm) FForm->miQuitClick();
  });
  connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
    if (FForm && Reason == QSystemTrayIcon::Trigger) FForm->TrayIconClick();
  });
}

void TQtMainView::ShowAtStart(bool StartHidden) {
  if (!StartHidden)
    ShowWindow();
  else if (!FTrayAvailable())
    showMinimized();
}

// ---- DPI and fonts ----

void TQtMainView::FollowScreen() {
  disconnect(FScreenDpi);
  if (QScreen* Screen = windowHandle()->screen())
    FScreenDpi = connect(Screen, &QScreen::logicalDotsPerInchChanged, this, &TQtMainView::ScreenChanged);
  ScreenChanged();
}

void TQtMainView::ScreenChanged() {
  const int Dpi = qRound(windowHandle()->screen()->logicalDotsPerInch());
  if (Dpi == FDpi) return;
  FDpi = Dpi;
  ApplyFonts();
  if (FForm) FForm->DpiChanged();
  UpdateLayout();
}

QFont TQtMainView::Font(int Px) const {
  QFont Result(Family("Segoe UI", QFontDatabase::GeneralFont));
  Result.setPixelSize(Px);
  return Result;
}

// Consolas where installed, as on Windows, else the desktop's monospace font,
// also one that fontconfig does not call monospaced for its glyphs of other
// widths (Noto Sans Mono): the code and the addresses use none of those.
QFont TQtMainView::MonoFont(int Px) const {
  QFont Result(Family("Consolas", QFontDatabase::FixedFont));
  Result.setStyleHint(QFont::Monospace);
  Result.setPixelSize(Px);
  return Result;
}

void TQtMainView::MakeGrey(QWidget* Widget) const {
  QPalette Palette = Widget->palette();
  Palette.setColor(QPalette::WindowText, QColor::fromRgb(FColors.GreyText));
  Widget->setPalette(Palette);
}

void TQtMainView::ApplyColors() {
  // The application's palette, not the window's: the window's own carries
  // what ApplyColors set before.
  const QPalette Desktop = QApplication::palette(this);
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
  const qreal A = Placeholder.alphaF();
  System.GrayText = QColor::fromRgbF(Placeholder.redF() * A + Window.redF() * (1 - A),
                                     Placeholder.greenF() * A + Window.greenF() * (1 - A),
                                     Placeholder.blueF() * A + Window.blueF() * (1 - A))
                        .rgb() &
                    0xFFFFFF;
  FColors = MainColors(System);

  FApplyingColors = true;
  for (QWidget* Grey : std::initializer_list<QWidget*>{lblNameCaption, lblAddrCaption, lblNoAddress, lblHint,
                                                       lblLastRequest, lblFooter})
    MakeGrey(Grey);
  for (const TRowWidgets& Row : FRows) MakeGrey(Row.Interface);
  for (QLabel* Label : {lblPortNote, lblIcmpNote}) {
    QPalette Note = Label->palette();
    Note.setColor(QPalette::WindowText, QColor::fromRgb(FColors.Note));
    Label->setPalette(Note);
  }
  tglEnabled->SetColors(FColors.ToggleOn, FColors.ToggleOff);
  shpStatus->SetColor(QColor::fromRgb(FColors.DotColor(FDot)));
  FApplyingColors = false;
}

void TQtMainView::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  if ((Event->type() == QEvent::PaletteChange || Event->type() == QEvent::ApplicationPaletteChange) &&
      !FApplyingColors)
    ApplyColors();
}

void TQtMainView::ApplyFonts() {
  auto S = [this](int Value) { return ScaleLength(Value, FDpi); };

  // Every control gets its font itself: after a move to another screen, Qt
  // no longer passes a window's new font on to its children.
  const QFont Base = Font(S(12));
  setFont(Base);
  for (QWidget* Child : findChildren<QWidget*>())
    if (Child != pmTray) Child->setFont(Base);
  QFont Title = QFontDatabase::hasFamily(QStringLiteral("Segoe UI Semibold"))
                    ? QFont(QStringLiteral("Segoe UI Semibold"))
                    : Font(S(19));
  Title.setPixelSize(S(19));
  if (Title.family() != QStringLiteral("Segoe UI Semibold")) Title.setWeight(QFont::DemiBold);
  lblTitle->setFont(Title);
  lblName->setFont(Font(S(13)));
  lblFooter->setFont(Font(S(11)));
  QFont Code = MonoFont(S(37));
  Code.setBold(true);
  lblCode->setFont(Code);
  imgIcon->setPixmap(AgentIcon().pixmap(QSize(S(48), S(48)), devicePixelRatioF()));
  // Rows built before keep the fonts they were built with; DpiChanged
  // rebuilds them.
}

// ---- IMainView ----

QWidget* TQtMainView::Control(TMainControl Control) const {
  switch (Control) {
    case C::frmMain: return const_cast<TQtMainView*>(this);
    case C::imgIcon: return imgIcon;
    case C::shpStatus: return shpStatus;
    case C::lblTitle: return lblTitle;
    case C::lblStatus: return lblStatus;
    case C::lblEnabled: return lblEnabled;
    case C::tglEnabled: return tglEnabled;
    case C::lblNameCaption: return lblNameCaption;
    case C::lblName: return lblName;
    case C::lblAddrCaption: return lblAddrCaption;
    case C::lblPortNote: return lblPortNote;
    case C::lblIcmpNote: return lblIcmpNote;
    case C::grpPairing: return grpPairing;
    case C::lblCode: return lblCode;
    case C::btnCopyCode: return btnCopyCode;
    case C::btnNewCode: return btnNewCode;
    case C::lblHint: return lblHint;
    case C::chkAutostart: return chkAutostart;
    case C::lblLastRequest: return lblLastRequest;
    case C::lblFooter: return lblFooter;
    default: return nullptr;
  }
}

QAction* TQtMainView::MenuItem(TMainControl Control) const {
  switch (Control) {
    case C::miStatus: return miStatus;
    case C::miCopyCode: return miCopyCode;
    case C::miEnabled: return miEnabled;
    case C::miShow: return miShow;
    case C::miQuit: return miQuit;
    default: return nullptr;
  }
}

void TQtMainView::SetText(TMainControl Control, const std::string& Text) {
  if (QAction* Item = MenuItem(Control)) return Item->setText(Plain(Text));
  QWidget* Widget = this->Control(Control);
  if (Widget == this)
    setWindowTitle(Q(Text));
  else if (auto* Label = qobject_cast<QLabel*>(Widget))
    Label->setText(Q(Text));
  else if (auto* Button = qobject_cast<QAbstractButton*>(Widget))
    Button->setText(Plain(Text));
  else if (auto* Group = qobject_cast<QGroupBox*>(Widget))
    Group->setTitle(Plain(Text));
  else if (Widget == lblStatus)
    lblStatus->SetText(Q(Text));
}

void TQtMainView::SetHint(TMainControl Control, const std::string& Text) {
  if (QWidget* Widget = this->Control(Control)) Widget->setToolTip(Q(Text));
}

void TQtMainView::SetVisible(TMainControl Control, bool Visible) {
  if (Control == C::lblPortNote) FPortNote = Visible;
  if (Control == C::lblIcmpNote) FIcmpNote = Visible;
  if (Control == C::lblLastRequest) FLastRequest = Visible;
  if (QWidget* Widget = this->Control(Control)) Widget->setVisible(Visible);
}

void TQtMainView::SetChecked(TMainControl Control, bool Checked) {
  if (Control == C::miEnabled) return miEnabled->setChecked(Checked);
  if (auto* Button = qobject_cast<QAbstractButton*>(this->Control(Control))) Button->setChecked(Checked);
}

void TQtMainView::SetStatusDot(TStatusKind Kind) {
  FDot = Kind;
  shpStatus->SetColor(QColor::fromRgb(FColors.DotColor(Kind)));
}

void TQtMainView::SetAccessible(TMainControl Control, const TAccessible& Accessible) {
  QWidget* Widget = this->Control(Control);
  if (!Widget) return;
  if (!Accessible.Name.empty()) Widget->setAccessibleName(Q(Accessible.Name));
  if (Accessible.Hidden) MarkDecorative(Widget);
  // Live texts need nothing more: a label tells of every change of its text
  // (a name change), and Qt has no live regions for widgets.
}

void TQtMainView::SetAddressRows(const std::vector<TAddressRow>& Rows, const std::string& Empty) {
  // Out of the window at once, destroyed later: an old row may be in the
  // middle of delivering an event.
  for (const TRowWidgets& Old : FRows) {
    Old.Row->setParent(nullptr);
    Old.Row->deleteLater();
  }
  FRows.clear();
  const QFont AddressFont = MonoFont((11 * FDpi + 36) / 72);  // Consolas 11 pt
  QWidget* Previous = tglEnabled;
  for (std::size_t I = 0; I < Rows.size(); ++I) {
    const QString Index = QString::number(I);
    TRowWidgets Row;
    Row.Row = new QWidget(pnlAddresses);
    Row.Row->setObjectName(QStringLiteral("rowAddress") + Index);
    Row.Button = new QPushButton(Plain(UiText(TextCopy)), Row.Row);
    Row.Button->setObjectName(QStringLiteral("btnCopyAddress") + Index);
    Row.Button->setAccessibleName(Q(Rows[I].CopyName));
    connect(Row.Button, &QPushButton::clicked, this, [this, I] {
      if (FForm) FForm->AddressCopyClick(static_cast<int>(I));
    });
    Row.Address = NewLabel(Row.Row, "");
    Row.Address->setObjectName(QStringLiteral("lblAddress") + Index);
    Row.Address->setFont(AddressFont);
    Row.Button->setFont(font());
    Row.Address->setText(Q(Rows[I].Address));
    Row.Address->setToolTip(Q(Rows[I].InterfaceName));
    Row.Interface = new TElidedLabel(Row.Row);
    Row.Interface->setObjectName(QStringLiteral("lblInterface") + Index);
    Row.Interface->SetText(Q(Rows[I].InterfaceName));
    Row.Interface->setToolTip(Q(Rows[I].InterfaceName));
    Row.Interface->setFont(font());
    MakeGrey(Row.Interface);
    Row.Row->show();
    setTabOrder(Previous, Row.Button);
    Previous = Row.Button;
    FRows.push_back(Row);
  }
  setTabOrder(Previous, btnCopyCode);
  lblNoAddress->setText(Q(Empty));
  lblNoAddress->setVisible(Rows.empty());
}

void TQtMainView::SetCopyCaption(TCopyButton Button, const std::string& Caption, const std::string& Name) {
  QPushButton* Target = nullptr;
  if (Button.Row < 0)
    Target = btnCopyCode;
  else if (static_cast<std::size_t>(Button.Row) < FRows.size())
    Target = FRows[static_cast<std::size_t>(Button.Row)].Button;
  if (!Target) return;
  Target->setText(Plain(Caption));
  Target->setAccessibleName(Q(Name));
}

TLayoutInput TQtMainView::Measure() const {
  const TLayoutWidths Widths = LayoutWidths(FDpi);
  TLayoutInput In;
  In.Dpi = FDpi;
  In.TitleLine = QFontMetrics(lblTitle->font()).height();
  In.TextLine = QFontMetrics(lblNameCaption->font()).height();
  In.NameLine = QFontMetrics(lblName->font()).height();
  In.CodeLine = QFontMetrics(lblCode->font()).height();
  In.CheckBox = chkAutostart->sizeHint().height();
  In.HintHeight = WrappedHeight(lblHint, Widths.Pairing);
  In.FooterHeight = WrappedHeight(lblFooter, Widths.Content);
  In.PortNoteHeight = FPortNote ? WrappedHeight(lblPortNote, Widths.Content) : 0;
  In.IcmpNoteHeight = FIcmpNote ? WrappedHeight(lblIcmpNote, Widths.Content) : 0;
  In.EnabledWidth = QFontMetrics(lblEnabled->font()).horizontalAdvance(lblEnabled->text());
  In.AddressRows = static_cast<int>(FRows.size());
  In.PortNote = FPortNote;
  In.IcmpNote = FIcmpNote;
  In.LastRequest = FLastRequest;
  return In;
}

void TQtMainView::UpdateLayout() {
  const TLayoutInput In = Measure();
  const TMainLayout L = LayoutMainForm(In);
  Place(pnlTop, L.pnlTop);
  Place(imgIcon, L.imgIcon);
  Place(lblTitle, L.lblTitle);
  Place(shpStatus, L.shpStatus);
  Place(lblStatus, L.lblStatus);
  Place(lblEnabled, L.lblEnabled);
  Place(tglEnabled, L.tglEnabled);
  Place(bvlTop, L.bvlTop);
  Place(lblNameCaption, L.lblNameCaption);
  Place(lblName, L.lblName);
  Place(lblAddrCaption, L.lblAddrCaption);
  Place(pnlAddresses, L.pnlAddresses);
  Place(lblNoAddress, L.lblNoAddress);
  Place(lblPortNote, L.lblPortNote);
  Place(lblIcmpNote, L.lblIcmpNote);
  Place(grpPairing, L.grpPairing);
  Place(lblCode, L.lblCode);
  Place(pnlCodeButtons, L.pnlCodeButtons);
  Place(btnCopyCode, L.btnCopyCode);
  Place(btnNewCode, L.btnNewCode);
  Place(lblHint, L.lblHint);
  Place(chkAutostart, L.chkAutostart);
  Place(lblLastRequest, L.lblLastRequest);
  Place(lblFooter, L.lblFooter);
  for (std::size_t I = 0; I < FRows.size(); ++I) {
    const TRowWidgets& Row = FRows[I];
    const QFontMetrics Address(Row.Address->font());
    const TAddressRowLayout R =
        LayoutAddressRow(FDpi, static_cast<int>(I), L.pnlAddresses.Width,
                         Address.horizontalAdvance(Row.Address->text()), Address.height(), In.TextLine);
    Place(Row.Row, R.Row);
    Place(Row.Button, R.Button);
    Place(Row.Address, R.Address);
    Place(Row.Interface, R.Interface);
  }
  setFixedSize(L.ClientWidth, L.ClientHeight);
}

void TQtMainView::SetTrayTooltip(const std::string& Text) { TrayIcon->setToolTip(Q(Text)); }

void TQtMainView::SetTrayIconVisible(bool Visible) { TrayIcon->setVisible(Visible); }

void TQtMainView::SetWaitCursor(bool Waiting) {
  if (Waiting) {
    ++FWaitCursors;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (FWaitCursors > 0) {
    --FWaitCursors;
    QApplication::restoreOverrideCursor();
  }
}

bool TQtMainView::Confirm(const std::string& Text) {
  // Title and buttons stay German in every language.
  QMessageBox Box(QMessageBox::Question, QStringLiteral("Bestätigen"), Q(Text), QMessageBox::NoButton,
                  isVisible() ? this : nullptr);
  Box.setTextFormat(Qt::PlainText);
  QPushButton* Yes = Box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
  QPushButton* No = Box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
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
  if (!FShownOnce) {
    FShownOnce = true;
    const QRect Area = windowHandle()->screen()->availableGeometry();
    move(Area.center() - QPoint(width() / 2, height() / 2));
  }
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TQtMainView::HideWindow() {
  if (FTrayAvailable())
    hide();
  else
    showMinimized();
}

void TQtMainView::CloseWindow() { close(); }

void TQtMainView::StartTimer(TMainTimer Timer, uint32_t Ms) {
  (Timer == TMainTimer::tmrStatus ? FStatusTimer : FCopyTimer).start(static_cast<int>(Ms));
}

void TQtMainView::StopTimer(TMainTimer Timer) { (Timer == TMainTimer::tmrStatus ? FStatusTimer : FCopyTimer).stop(); }

void TQtMainView::closeEvent(QCloseEvent* Event) {
  if (FForm && !FForm->FormCloseQuery()) return Event->ignore();
  Event->accept();
  QCoreApplication::quit();
}

void TQtMainView::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  UpdateLayout();
}

}  // namespace ostrel
