// The Qt window as a view of the window's rules, on Qt's offscreen platform
// with two screens, one at 96 DPI and one at 144, and the tests' own fonts:
// its captions in the process's language, every control of the window's
// table where the shared layout puts it at both scales (the window moved
// from one screen to the other), in its font, long texts cut with "…", the
// switch's shape, the tray menu, the toggle by mouse and keyboard, the copy
// feedback, the confirmation, close and quit.
// The real server runs on ports of the test's own with a fake address list;
// each test has a private home. Screenshots go to the build folder's
// screenshots/.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Agent.Client.h"
#include "secure/Agent.Pairing.h"
#include "secure/Agent.Settings.h"
#include "secure/Agent.Strings.h"
#include "shell/MainForm.Style.h"
#include "shell/MainForm.h"
#include "shell/qt/MainForm.Qt.h"
#include "tests/support/NoDnsSd.h"
#include "tests/shell/FormFixtures.h"

// For a ThreadSanitizer build: Qt is not built with it, so the threads of
// its pools synchronise where it cannot see. What it reports inside Qt is
// not ours; the agent's threads never touch Qt.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so.6\nrace:libQt6Gui.so.6\nrace:libQt6Widgets.so.6\n";
}

namespace ostrel {
namespace {

using C = TMainControl;

// One application for the whole process, on two offscreen screens of
// their own (96 and 144 DPI), without Qt's own scaling: each screen's
// logical DPI is the DPI the window is laid out at.
class TQtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(CutOffSystemDnsSd());
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" OSTREL_QT_SCREENS, 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    // The same fonts on every machine, whatever else it has installed.
    setenv("FONTCONFIG_FILE", OSTREL_TEST_FONTS_CONF, 1);
    // The offscreen platform's notes on what it cannot do are no news.
    qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext&, const QString& Message) {
      if (Type == QtCriticalMsg || Type == QtFatalMsg) fprintf(stderr, "%s\n", qPrintable(Message));
    });
    static int Argc = 1;
    static char Name[] = "test_shell_qt";
    static char* Argv[] = {Name, nullptr};
    FApp = std::make_unique<QApplication>(Argc, Argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { FApp.reset(); }

private:
  std::unique_ptr<QApplication> FApp;
};
[[maybe_unused]] const auto* GEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

QScreen* ScreenAt(int Dpi) {
  for (QScreen* Screen : QGuiApplication::screens())
    if (qRound(Screen->logicalDotsPerInch()) == Dpi) return Screen;
  return nullptr;
}

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

QRect R(const TRect& Rect) { return {Rect.Left, Rect.Top, Rect.Width, Rect.Height}; }

// Every one of Characters takes the same width in Font.
bool EvenWidths(const QFont& Font, const QString& Characters) {
  const QFontMetrics Metrics(Font);
  return std::all_of(Characters.begin(), Characters.end(), [&](QChar Character) {
    return Metrics.horizontalAdvance(Character) == Metrics.horizontalAdvance(Characters.front());
  });
}

class QtMainView : public ::testing::Test {
protected:
  std::vector<TLocalAddress> Addresses{
      Address("192.168.1.20", "Ethernet"),
      Address("10.0.0.5", "Intel(R) Wi-Fi 6 AX201 160MHz Wireless Network Adapter #2 <b>x</b>")};
  const uint16_t Port = TestBasePort();
  bool Tray = true;
  bool IcmpAllowed = true;
  std::unique_ptr<TQtMainView> View;
  std::unique_ptr<TfrmMain> Form;
  std::optional<TFormOutlet::TAttachment> Attached;

  void Create(bool StartHidden = false) {
    TMainFormServices Services;
    Services.Server.FirstPort = Port;
    Services.LocalAddresses = [this] { return Addresses; };
    Services.IcmpAllowed = [this] { return IcmpAllowed; };
    View = std::make_unique<TQtMainView>([this] { return Tray; });
    Form = std::make_unique<TfrmMain>(*View, Services);
    Attached.emplace(View->Attach(*Form));
    Form->FormCreate();
    View->ShowAtStart(StartHidden);
    if (!StartHidden) {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
    }
  }

  void TearDown() override {
    Attached.reset();
    Form.reset();
    View.reset();
  }

  template <typename TWidget = QWidget>
  TWidget* Find(const QString& Name) {
    auto* Widget = View->findChild<TWidget*>(Name);
    EXPECT_NE(Widget, nullptr) << Name.toStdString();
    return Widget;
  }
  QString LabelText(const char* Name) { return Find<QLabel>(Name)->text(); }
  QString ButtonText(const QString& Name) { return Find<QAbstractButton>(Name)->text(); }
  QString Status() { return Find<TElidedLabel>("lblStatus")->Text(); }
  // What a control or tray menu item shows.
  QString Shown(const char* Name) {
    if (auto* Item = View->findChild<QAction*>(Name)) return Item->text();
    QWidget* Widget = Find(Name);
    if (auto* Label = qobject_cast<QLabel*>(Widget)) return Label->text();
    if (auto* Elided = dynamic_cast<TElidedLabel*>(Widget)) return Elided->Text();
    if (auto* Button = qobject_cast<QAbstractButton*>(Widget)) return Button->text();
    if (auto* Group = qobject_cast<QGroupBox*>(Widget)) return Group->title();
    return {};
  }

  // Moves the window onto the screen of Dpi and waits until it is laid out
  // there.
  void MoveToDpi(int Dpi) {
    QScreen* Screen = ScreenAt(Dpi);
    ASSERT_NE(Screen, nullptr);
    View->move(Screen->geometry().topLeft() + QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return View->Dpi() == Dpi; }, 5000)) << "still at " << View->Dpi();
  }

  void Screenshot(const std::string& Name) {
    const std::string Language = IsGermanUi() ? "de" : "en";
    EXPECT_TRUE(View->grab().save(Q(OSTREL_SCREENSHOTS "/qt-offscreen-" + Name + "-" + Language + ".png")));
  }

  // The first line the agent answers to Request from a client that pairs
  // with Code; empty when it cannot pair.
  std::string Ask(const std::string& Code, const std::string& Request) {
    int Error = 0;
    TSocket Socket = TSocket::OpenTcp(TAddressFamily::afInet, Error);
    if (Socket.ConnectLoopback(Form->Server().Port()) != 0) return "";
    TAgentClient Client(std::move(Socket), DeriveKey(Code));
    if (Client.Handshake(5000) != TTlsIo::tioOk) return "";
    Client.SendLine(Request);
    std::string Line;
    return Client.ReadLine(Line, 5000) == TAgentClient::TReadResult::rrLine ? Line : "";
  }
  bool Pairs(const std::string& Code) {
    return Ask(Code, R"({"id":"1","cmd":"hello"})").find("\"hello\"") != std::string::npos;
  }

  // The modal box the view opened, handed to Answer once it is up.
  template <typename TAnswer>
  void WhenBoxOpens(TAnswer Answer) {
    QTimer::singleShot(0, [Answer] {
      QWidget* Modal = nullptr;
      if (!QTest::qWaitFor([&] { return (Modal = QApplication::activeModalWidget()) != nullptr; }, 5000)) return;
      if (auto* Box = qobject_cast<QMessageBox*>(Modal)) Answer(*Box);
    });
  }
};

// Every caption is the string table's text in the process's language; one
// literal per language shows that the language is the right one.
TEST_F(QtMainView, CaptionsInTheUsersLanguage) {
  Create();
  EXPECT_EQ(Shown("lblEnabled"), IsGermanUi() ? "Agent aktiv" : "Agent enabled");
  EXPECT_EQ(View->windowTitle(), Q(UiText(TextProductName)));
  struct TCaption {
    const char* Name;
    std::string Text;
  } const Captions[] = {
      {"lblTitle", UiText(TextProductName)},
      {"lblEnabled", UiText(TextAgentEnabled)},
      {"lblNameCaption", UiText(TextNetworkName)},
      {"lblAddrCaption", UiText(TextAddress)},
      {"grpPairing", " " + UiText(TextPairing) + " "},
      {"lblCode", FormatCode(Form->Code())},
      {"btnCopyCode", UiText(TextCopy)},
      {"btnNewCode", UiText(TextGenerateNew)},
      {"lblHint", UiText(TextPairingHint)},
      {"chkAutostart", UiText(TextLaunchAtLogin)},
      {"lblFooter", UiText(TextAgentInfo)},
      {"lblStatus", UiText(TextStatusReady)},
      {"btnCopyAddress0", UiText(TextCopy)},
      {"lblAddress0", "192.168.1.20:" + std::to_string(Port)},
      {"miStatus", UiText(TextStatusReady)},
      {"miCopyCode", UiText(TextCopyCode)},
      {"miEnabled", UiText(TextAgentEnabled)},
      {"miShow", UiText(TextShowWindow)},
      {"miQuit", UiText(TextQuit)},
  };
  for (const TCaption& Caption : Captions) EXPECT_EQ(Shown(Caption.Name), Q(Caption.Text)) << Caption.Name;
  EXPECT_EQ(Find<TElidedLabel>("lblStatus")->toolTip(), Status());
  EXPECT_EQ(Find<TStatusDot>("shpStatus")->Color(), QColor::fromRgb(kDotReady));
  EXPECT_EQ(Find<QSystemTrayIcon>("TrayIcon")->toolTip(), Q(TrayTooltip(UiText(TextStatusReady))));

  // Texts that come from elsewhere (interface names, the last request) are
  // never taken as markup.
  for (QLabel* Label : View->findChildren<QLabel*>())
    EXPECT_EQ(Label->textFormat(), Qt::PlainText) << Label->objectName().toStdString();
}

// The tray menu as the window's model has it: the status greyed, "Show
// window" the default, "Agent enabled" with a tick, lines between.
TEST_F(QtMainView, TrayMenuFollowsTheModel) {
  Create();
  auto* Menu = Find<QMenu>("pmTray");
  EXPECT_EQ(Find<QSystemTrayIcon>("TrayIcon")->contextMenu(), Menu);
  const QList<QAction*> Items = Menu->actions();
  const std::span<const TMenuItemStyle> Model = TrayMenu();
  ASSERT_EQ(static_cast<std::size_t>(Items.size()), Model.size());
  for (std::size_t I = 0; I < Model.size(); ++I) {
    SCOPED_TRACE(Model[I].Name);
    const QAction* Item = Items[static_cast<qsizetype>(I)];
    EXPECT_EQ(Item->objectName(), QString::fromLatin1(Model[I].Name));
    EXPECT_EQ(Item->isSeparator(), Model[I].Separator);
    EXPECT_EQ(Item->isEnabled(), Model[I].Enabled);
    EXPECT_EQ(Item->isCheckable(), Model[I].Checkable);
    EXPECT_EQ(Menu->defaultAction() == Item, Model[I].Default);
  }
  // Each item reaches the form.
  View->close();
  ASSERT_FALSE(View->isVisible());
  Find<QAction>("miShow")->trigger();
  EXPECT_TRUE(View->isVisible());
  QGuiApplication::clipboard()->clear();
  Find<QAction>("miCopyCode")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Q(FormatCode(Form->Code())));
}

TEST_F(QtMainView, ControlsStandWhereTheLayoutPutsThemAtEachScale) {
  // The first port taken and ICMP refused: both notes show.
  TSocket Other = HoldPort(Port);
  IcmpAllowed = false;
  Create();
  ASSERT_TRUE(Find<QLabel>("lblPortNote")->isVisible());
  ASSERT_TRUE(Find<QLabel>("lblIcmpNote")->isVisible());
  EXPECT_EQ(LabelText("lblIcmpNote"), Q(UiText(TextIcmpNotAllowed)));

  for (int Dpi : {96, 144, 96}) {
    SCOPED_TRACE(Dpi);
    MoveToDpi(Dpi);
    auto S = [Dpi](int Value) { return ScaleLength(Value, Dpi); };
    // The fonts at this scale: 12 px but for the title (19), the name (13),
    // the footer (11), the code (37, bold) and the addresses (11 pt).
    auto Px = [&](TFontRole Role) {
      switch (Role) {
        case TFontRole::frTitle: return S(19);
        case TFontRole::frName: return S(13);
        case TFontRole::frFooter: return S(11);
        case TFontRole::frCode: return S(37);
        case TFontRole::frAddress: return Dpi == 96 ? 15 : 22;
        case TFontRole::frText: break;
      }
      return S(12);
    };
    for (const TControlStyle& Style : MainControls())
      EXPECT_EQ(Find(Style.Name)->font().pixelSize(), Px(Style.Font)) << Style.Name;
    for (const TRowPartStyle& Part : RowParts())
      EXPECT_EQ(Find(QString::fromLatin1(Part.Name) + "1")->font().pixelSize(), Px(Part.Font)) << Part.Name;
    const QFont Code = Find("lblCode")->font();
    EXPECT_TRUE(Code.bold());
    // Monospaced where it counts: every character the code and an address
    // can show takes the same width (whether fontconfig calls the whole
    // family monospaced or not).
    EXPECT_TRUE(EvenWidths(Code, QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ-")));
    EXPECT_TRUE(EvenWidths(Find("lblAddress1")->font(), QStringLiteral("0123456789.:")));

    // Every control, and every part of each row, where the shared layout
    // puts it for the texts as the window measures them.
    const TPlacement P = PlaceMainForm(View->Metrics(), Dpi);
    EXPECT_EQ(View->size(), QSize(P.Main.ClientWidth, P.Main.ClientHeight));
    EXPECT_EQ(View->width(), S(480));
    for (const TControlStyle& Style : MainControls())
      EXPECT_EQ(Find(Style.Name)->geometry(), R(P.Main.*Style.Place)) << Style.Name;
    ASSERT_EQ(P.Rows.size(), 2u);
    for (std::size_t Row = 0; Row < P.Rows.size(); ++Row)
      for (const TRowPartStyle& Part : RowParts())
        EXPECT_EQ(Find(QString::fromLatin1(Part.Name) + QString::number(Row))->geometry(), R(P.Rows[Row].*Part.Place))
            << Part.Name << Row;
    Screenshot("notes-" + std::to_string(Dpi));
    // Fixed places, scaled: the switch, the code's buttons, 30 px rows.
    EXPECT_EQ(Find("tglEnabled")->geometry(), QRect(S(362), S(16), S(50), S(20)));
    EXPECT_EQ(Find("btnCopyCode")->x(), Dpi == 96 ? 96 : 144);
    EXPECT_EQ(Find("btnNewCode")->x(), Dpi == 96 ? 218 : 327);
    EXPECT_EQ(Find("rowAddress1")->height(), S(30));

    // The interface's name is cut before the row's button, whole in the
    // tooltips.
    auto* Long = Find<TElidedLabel>("lblInterface1");
    EXPECT_EQ(Long->toolTip(), Q(Addresses[1].InterfaceName));
    EXPECT_EQ(Find("lblAddress1")->toolTip(), Q(Addresses[1].InterfaceName));
    EXPECT_TRUE(Long->ShownText().endsWith(u'…')) << Long->ShownText().toStdString();
  }

  // The last request appears below the check box; the window grows by it.
  const int Before = View->height();
  ASSERT_NE(Ask(Form->Code(), R"({"id":"7","cmd":"arp","network":"192.0.2.0/24x"})"), "");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Find("lblLastRequest")->isVisible(); }, 5000));
  EXPECT_EQ(Find("lblLastRequest")->y(), Find("chkAutostart")->geometry().bottom() + 1 + 8);
  EXPECT_EQ(View->height(), Before + 8 + QFontMetrics(Find("lblNameCaption")->font()).height());
  EXPECT_EQ(Shown("lblLastRequest"), Q(UiText(TextLastRequest, "192.0.2.0/24x")));
}

// One-line texts that can be longer than their place end in "…" and are
// read whole by a screen reader: the status, the name on the network, the
// last request and the interface names.
TEST_F(QtMainView, LongTextsEndInAnEllipsis) {
  Addresses[0].InterfaceName = std::string(200, 'i');
  Create();
  const std::string Long = "Ein sehr langer Text " + std::string(300, 'x');
  for (C Control : {C::lblStatus, C::lblName, C::lblLastRequest}) View->SetText(Control, Long);
  View->SetVisible(C::lblLastRequest, true);
  View->UpdateLayout();
  for (const char* Name : {"lblStatus", "lblName", "lblLastRequest", "lblInterface0"}) {
    SCOPED_TRACE(Name);
    auto* Label = Find<TElidedLabel>(Name);
    ASSERT_NE(Label, nullptr);
    EXPECT_TRUE(Label->ShownText().endsWith(u'…')) << Label->ShownText().toStdString();
    EXPECT_LE(QFontMetrics(Label->font()).horizontalAdvance(Label->ShownText()), Label->width());
    QAccessibleInterface* Read = QAccessible::queryAccessibleInterface(Label);
    ASSERT_NE(Read, nullptr);
    EXPECT_EQ(Read->text(QAccessible::Name), Label->Text());
  }
}

// The switch is 50 × 20 (scaled) and its thumb 12 px across, 4 px inside
// the track: at the right while on, at the left while off. Read from the
// picture along the middle row and the thumb's middle column, where the
// frame only shows at the ends.
TEST_F(QtMainView, SwitchThumbAtEachScale) {
  Create();
  auto* Toggle = Find<TToggleSwitch>("tglEnabled");
  for (int Dpi : {96, 144}) {
    MoveToDpi(Dpi);
    for (bool On : {true, false}) {
      SCOPED_TRACE(testing::Message() << Dpi << " DPI, on " << On);
      Toggle->setChecked(On);
      const QImage Shot = Toggle->grab().toImage();
      ASSERT_EQ(Shot.size(), QSize(ScaleLength(50, Dpi), ScaleLength(20, Dpi)));
      const QColor Track = Shot.pixelColor(Shot.width() / 2, Shot.height() / 2);
      auto IsThumb = [&](int X, int Y) {
        const QColor P = Shot.pixelColor(X, Y);
        return std::abs(P.red() - Track.red()) + std::abs(P.green() - Track.green()) +
                   std::abs(P.blue() - Track.blue()) > 90;
      };
      const int Edge = ScaleLength(2, Dpi);
      int Left = -1, Right = -1, Top = -1, Bottom = -1;
      for (int X = Edge; X < Shot.width() - Edge; ++X)
        if (IsThumb(X, Shot.height() / 2)) (Left < 0 ? Left : Right) = X, Right = X;
      ASSERT_GE(Left, 0) << "no thumb";
      const int Middle = (Left + Right) / 2;
      for (int Y = Edge; Y < Shot.height() - Edge; ++Y)
        if (IsThumb(Middle, Y)) (Top < 0 ? Top : Bottom) = Y, Bottom = Y;
      const int Size = ScaleLength(12, Dpi), Gap = ScaleLength(4, Dpi);
      EXPECT_NEAR(Right - Left + 1, Size, 1);
      EXPECT_NEAR(Bottom - Top + 1, Size, 1);
      EXPECT_NEAR(Left, On ? Shot.width() - Gap - Size : Gap, 1);
      EXPECT_NEAR(Top, Gap, 1);
    }
  }
}

TEST_F(QtMainView, ScreenshotsAtBothScales) {
  // The example code of the README, not a secret.
  SaveCode("ABCDEFGHJKMN");
  Create();
  ASSERT_EQ(LabelText("lblCode"), "ABCD-EFGH-JKMN");
  for (int Dpi : {96, 144}) {
    MoveToDpi(Dpi);
    // The row as the agent on its usual port shows it (this test's server
    // listens on a port of its own).
    View->SetAddressRows(
        {{"192.168.1.20:5033", "Ethernet", UiText(TextCopy), UiText(TextCopyAddressName, "192.168.1.20:5033")}}, "");
    View->UpdateLayout();
    Screenshot(std::to_string(Dpi));
  }
}

TEST_F(QtMainView, ToggleByMouseAndKeyboard) {
  Create();
  auto* Toggle = Find<TToggleSwitch>("tglEnabled");
  QTest::mouseClick(Toggle, Qt::LeftButton);
  EXPECT_FALSE(Toggle->isChecked());
  EXPECT_FALSE(Form->Server().Running());
  EXPECT_FALSE(LoadEnabled());
  EXPECT_EQ(Status(), Q(UiText(TextStatusOff)));
  EXPECT_EQ(Find<TStatusDot>("shpStatus")->Color(), QColor::fromRgb(kDotOff));
  EXPECT_EQ(LabelText("lblNoAddress"), "–");
  EXPECT_TRUE(Find("lblNoAddress")->isVisible());
  EXPECT_EQ(View->findChild<QWidget*>("rowAddress0"), nullptr);

  // Tab reaches the toggle first, then the rows' buttons, the pairing
  // buttons and the check box; Space flips it.
  QTest::mouseClick(Toggle, Qt::LeftButton);
  ASSERT_TRUE(Form->Server().Running());
  std::vector<QString> Order;
  QWidget* Widget = Toggle;
  do {
    if (Widget->focusPolicy() & Qt::TabFocus && Widget->isVisible()) Order.push_back(Widget->objectName());
    Widget = Widget->nextInFocusChain();
  } while (Widget != Toggle);
  EXPECT_EQ(Order, (std::vector<QString>{"tglEnabled", "btnCopyAddress0", "btnCopyAddress1", "btnCopyCode",
                                         "btnNewCode", "chkAutostart"}));
  Toggle->setFocus(Qt::TabFocusReason);
  QTest::keyClick(Toggle, Qt::Key_Space);
  EXPECT_FALSE(Form->Server().Running());
  QTest::keyClick(Toggle, Qt::Key_Space);
  EXPECT_TRUE(Form->Server().Running());
  EXPECT_EQ(Status(), Q(UiText(TextStatusReady)));
  EXPECT_EQ(Find<TStatusDot>("shpStatus")->Color(), QColor::fromRgb(kDotReady));

  // The tray's item follows the server.
  emit Find<QMenu>("pmTray")->aboutToShow();
  EXPECT_TRUE(Find<QAction>("miEnabled")->isChecked());
  EXPECT_EQ(Find<QAction>("miStatus")->text(), Status());
  Find<QAction>("miEnabled")->trigger();
  EXPECT_FALSE(Form->Server().Running());
  EXPECT_FALSE(Toggle->isChecked());
  emit Find<QMenu>("pmTray")->aboutToShow();
  EXPECT_FALSE(Find<QAction>("miEnabled")->isChecked());
}

// A dark palette chosen while the agent runs: the ground, the texts and the
// switch follow it, no text is left dark on the dark ground; back on the
// light palette, the window's own colours return.
TEST_F(QtMainView, FollowsTheDesktopsPalette) {
  Create();
  const QPalette Light = QApplication::palette();
  QPalette Dark = Light;
  const QColor Ground(0x2B, 0x2B, 0x2B), Text(0xEE, 0xEE, 0xEE), Accent(0x3D, 0xAE, 0xE9);
  for (auto [Role, Color] : {std::pair{QPalette::Window, Ground}, {QPalette::WindowText, Text},
                             {QPalette::Base, QColor(0x1E, 0x1E, 0x1E)}, {QPalette::Text, Text},
                             {QPalette::Button, QColor(0x3A, 0x3A, 0x3A)}, {QPalette::ButtonText, Text},
                             {QPalette::Highlight, Accent}, {QPalette::HighlightedText, QColor(Qt::black)},
                             {QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99)}})
    Dark.setColor(Role, Color);
  QApplication::setPalette(Dark);
  QCoreApplication::processEvents();

  // WCAG's contrast of two colours, 1 to 21.
  auto Luminance = [](QColor C) {
    auto Channel = [](qreal V) { return V <= 0.03928 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4); };
    return 0.2126 * Channel(C.redF()) + 0.7152 * Channel(C.greenF()) + 0.0722 * Channel(C.blueF());
  };
  auto Contrast = [&](QColor A, QColor B) {
    const qreal La = Luminance(A), Lb = Luminance(B);
    return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
  };
  for (QLabel* Label : View->findChildren<QLabel*>()) {
    if (Label->isVisible() && !Label->text().isEmpty()) {
      EXPECT_GE(Contrast(Label->palette().color(QPalette::WindowText), Ground), 4.5) << Label->objectName().toStdString();
    }
  }
  for (TElidedLabel* Label : View->findChildren<TElidedLabel*>())
    EXPECT_GE(Contrast(Label->palette().color(QPalette::WindowText), Ground), 4.5) << Label->objectName().toStdString();

  // Read from the picture: the ground, the switch's track in the accent, and
  // light text in the status line.
  const QImage Shot = View->grab().toImage();
  Screenshot("dark");
  EXPECT_EQ(Shot.pixelColor(4, 4), Ground);
  auto* Toggle = Find<TToggleSwitch>("tglEnabled");
  const QPoint Track = Toggle->mapTo(View.get(), QPoint(Toggle->width() / 4, Toggle->height() / 2));
  EXPECT_EQ(Shot.pixelColor(Track), Accent);
  auto* StatusLine = Find<TElidedLabel>("lblStatus");
  const QRect Line(StatusLine->mapTo(View.get(), QPoint(0, 0)), StatusLine->size());
  int Bright = 0;
  for (int Y = Line.top(); Y <= Line.bottom(); ++Y)
    for (int X = Line.left(); X <= Line.right(); ++X) Bright += Shot.pixelColor(X, Y).lightness() > 200;
  EXPECT_GT(Bright, 20) << "no light text in the status line";

  QApplication::setPalette(Light);
  QCoreApplication::processEvents();
  EXPECT_EQ(View->grab().toImage().pixelColor(Track), QColor::fromRgb(kToggleOn));
  EXPECT_LT(Find<QLabel>("lblNameCaption")->palette().color(QPalette::WindowText).lightness(), 160);
}

TEST_F(QtMainView, CopyFeedbackOnOneButtonAtATime) {
  Create();
  const QString Copied = Q(UiText(TextCopied) + " ✓");
  const QString Copy = Q(UiText(TextCopy));
  QTest::mouseClick(Find<QPushButton>("btnCopyCode"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Q(FormatCode(Form->Code())));
  EXPECT_EQ(ButtonText("btnCopyCode"), Copied);

  QTest::mouseClick(Find<QPushButton>("btnCopyAddress1"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Q("10.0.0.5:" + std::to_string(Port)));
  EXPECT_EQ(ButtonText("btnCopyAddress1"), Copied);
  EXPECT_EQ(ButtonText("btnCopyCode"), Copy);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ButtonText("btnCopyAddress1") == Copy; }, 5000));

  // The tray's item copies the same code and changes no caption.
  QGuiApplication::clipboard()->clear();
  Find<QAction>("miCopyCode")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Q(FormatCode(Form->Code())));
  EXPECT_EQ(ButtonText("btnCopyCode"), Copy);

  // Rows rebuilt while their button shows the feedback: the new rows read
  // "Copy", and the end of the feedback touches nothing that is gone.
  QTest::mouseClick(Find<QPushButton>("btnCopyAddress0"), Qt::LeftButton);
  Addresses.push_back(Address("172.16.0.9", "eth2"));
  for (int Tick = 0; Tick < kAddressTicks; ++Tick) Form->TimerFired(TMainTimer::tmrStatus);
  ASSERT_EQ(LabelText("lblAddress2"), Q("172.16.0.9:" + std::to_string(Port)));
  EXPECT_EQ(ButtonText("btnCopyAddress0"), Copy);
  QTest::qWait(1500);
  EXPECT_EQ(ButtonText("btnCopyAddress0"), Copy);

  // Moved to another screen, the rows keep their texts and take the fonts
  // of its DPI.
  MoveToDpi(144);
  EXPECT_EQ(LabelText("lblAddress2"), Q("172.16.0.9:" + std::to_string(Port)));
  EXPECT_EQ(Find("lblAddress2")->font().pixelSize(), 22);
  EXPECT_EQ(Find("btnCopyAddress2")->font().pixelSize(), 18);
}

TEST_F(QtMainView, ConfirmationAnsweredNoThenYes) {
  Create();
  const std::string Before = Form->Code();
  QString Title, Text;
  std::vector<QString> Buttons;
  QString Default;
  WhenBoxOpens([&](QMessageBox& Box) {
    Title = Box.windowTitle();
    Text = Box.text();
    for (QAbstractButton* Button : Box.buttons()) Buttons.push_back(Button->text());
    Default = Box.defaultButton() ? Box.defaultButton()->text() : QString();
    QTest::keyClick(&Box, Qt::Key_Return);  // Enter answers No
  });
  QTest::mouseClick(Find<QPushButton>("btnNewCode"), Qt::LeftButton);
  EXPECT_EQ(Title, "Bestätigen");
  EXPECT_EQ(Text, Q(UiText(TextConfirmNewCode)));
  std::sort(Buttons.begin(), Buttons.end());
  EXPECT_EQ(Buttons, (std::vector<QString>{"&Ja", "&Nein"}));
  EXPECT_EQ(Default, "&Nein");
  EXPECT_EQ(Form->Code(), Before);
  EXPECT_EQ(LabelText("lblCode"), Q(FormatCode(Before)));

  WhenBoxOpens([](QMessageBox& Box) {
    for (QAbstractButton* Button : Box.buttons())
      if (Button->text() == "&Ja") QTest::mouseClick(Button, Qt::LeftButton);
  });
  QTest::mouseClick(Find<QPushButton>("btnNewCode"), Qt::LeftButton);
  ASSERT_NE(Form->Code(), Before);
  EXPECT_EQ(LabelText("lblCode"), Q(FormatCode(Form->Code())));
  EXPECT_TRUE(Pairs(Form->Code()));
  EXPECT_FALSE(Pairs(Before));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is gone";
}

TEST_F(QtMainView, CloseHidesAndQuitEnds) {
  Create();
  View->close();
  EXPECT_FALSE(View->isVisible());
  EXPECT_FALSE(Form->Quitting());
  EXPECT_TRUE(Pairs(Form->Code())) << "hidden, the agent still serves";

  // A show request brings it back; "Quit" in the tray ends the event loop.
  Form->ShowRequested();
  EXPECT_TRUE(View->isVisible());
  QTimer::singleShot(0, [this] { Find<QAction>("miQuit")->trigger(); });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(Form->Quitting());
  EXPECT_FALSE(View->isVisible());
}

TEST_F(QtMainView, WithoutATrayCloseMinimisesAndCtrlQQuits) {
  Tray = false;
  Create();
  View->close();
  EXPECT_TRUE(View->isVisible());
  EXPECT_TRUE(View->isMinimized());
  Form->ShowRequested();
  EXPECT_FALSE(View->isMinimized());
  View->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(View.get()));
  QTimer::singleShot(0, [this] { QTest::keyClick(View.get(), Qt::Key_Q, Qt::ControlModifier); });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(Form->Quitting());

  // Started hidden where there is no tray: minimised, not invisible.
  TearDown();
  Create(true);
  EXPECT_TRUE(View->isMinimized());
}

}  // namespace
}  // namespace ostrel
