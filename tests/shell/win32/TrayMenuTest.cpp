// The Windows view's tray menu as the window's model has it: the status
// greyed (an "&" in it shown as itself), a line, "Copy code", "Agent
// enabled" with its tick, "Show window" the default, a line, "Quit"; each
// item's command names its control.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/win32/Ids.Win32.h"
#include "shell/win32/Tray.Win32.h"

namespace ostrel::win32 {
namespace {

using C = TMainControl;

TEST(TrayMenuWin32, RendersTheModel) {
  const std::map<C, std::wstring> Texts = {{C::miStatus, L"Fehler: A & B"}, {C::miCopyCode, L"Code kopieren"},
                                           {C::miEnabled, L"Agent aktiv"},   {C::miShow, L"Fenster zeigen"},
                                           {C::miQuit, L"Beenden"}};
  for (const bool Ticked : {true, false}) {
    SCOPED_TRACE(Ticked);
    const TMenu Menu = MakeTrayMenu(Texts, {{C::miEnabled, Ticked}});
    ASSERT_TRUE(Menu);
    struct TItem {
      std::wstring Text;  // empty: a line
      UINT Id;
      bool Grey, Ticked, Default;
    };
    const TItem Want[] = {
        {L"Fehler: A && B", MenuId(C::miStatus), true, false, false},
        {L"", 0, false, false, false},
        {L"Code kopieren", MenuId(C::miCopyCode), false, false, false},
        {L"Agent aktiv", MenuId(C::miEnabled), false, Ticked, false},
        {L"Fenster zeigen", MenuId(C::miShow), false, false, true},
        {L"", 0, false, false, false},
        {L"Beenden", MenuId(C::miQuit), false, false, false},
    };
    ASSERT_EQ(GetMenuItemCount(Menu.Get()), static_cast<int>(std::size(Want)));
    for (UINT I = 0; I < std::size(Want); ++I) {
      SCOPED_TRACE(I);
      wchar_t Buffer[64] = {};
      MENUITEMINFOW Info{};
      Info.cbSize = sizeof Info;
      Info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
      Info.dwTypeData = Buffer;
      Info.cch = std::size(Buffer);
      ASSERT_TRUE(GetMenuItemInfoW(Menu.Get(), I, TRUE, &Info));
      const bool Line = Want[I].Text.empty();
      EXPECT_EQ((Info.fType & MFT_SEPARATOR) != 0, Line);
      if (Line) continue;
      EXPECT_EQ(std::wstring(Buffer), Want[I].Text);
      EXPECT_EQ(Info.wID, Want[I].Id);
      EXPECT_EQ((Info.fState & MFS_GRAYED) != 0, Want[I].Grey);
      EXPECT_EQ((Info.fState & MFS_CHECKED) != 0, Want[I].Ticked);
      EXPECT_EQ((Info.fState & MFS_DEFAULT) != 0, Want[I].Default);
    }
  }
}

}  // namespace
}  // namespace ostrel::win32
